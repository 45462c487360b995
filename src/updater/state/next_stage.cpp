/*
 * Implements NextStage's folder handling without following links: each type check stats the path
 * without following it, and each removal first passes CheckInside, which requires every folder
 * from the stage down to the entry's parent to be a real folder. Prepare rebuilds the stage and
 * its files folder and prunes them down to the wanted ready files. Take hands a ready file out
 * with a rename that never replaces.
 */
#include "updater/state/next_stage.h"

#include <vector>

#include "base/errors.h"
#include "base/path_text.h"
#include "updater/documents/updater_errors.h"
#include "updater/state/state_records.h"

namespace kova::updater {

namespace {

// Any Exception from the stat reads as false, so a path that cannot be examined never counts as a
// real folder or file.
bool IsType(const std::filesystem::path& path, files::EntryType type) {
  try {
    const auto info = files::StatNoFollow(path);
    return info && info->type == type;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

// Made absolute once here, so folder_ and the paths built from it do not shift if the current
// directory changes later.
NextStage::NextStage(const Path& client_folder)
    : client_folder_(std::filesystem::absolute(client_folder)),
      folder_(client_folder_ / kFolderName) {}

std::optional<files::LockFile> NextStage::TryLock() const {
  try {
    return files::LockFile::TryAcquire(client_folder_ / kLockName);
  } catch (const UnauthorizedAccessException&) {
    throw ClientFolderDeniedException(
        "this Windows account may not write in the client folder (another account's narrowed "
        "folder)");
  } catch (const IOException&) {
    // Any other input/output failure is reported as none, just like a lock held elsewhere.
    return std::nullopt;
  }
}

bool NextStage::Exists() const { return files::StatNoFollow(folder_).has_value(); }

bool NextStage::IsRealFolder(const Path& path) {
  return IsType(path, files::EntryType::kDirectory);
}

bool NextStage::IsRegularFile(const Path& path) { return IsType(path, files::EntryType::kFile); }

void NextStage::CheckInside(const Path& path) const {
  // Example: with folder_ <client>/.kova-next, the path <client>/.kova-next/files/x.ok gives parts
  // {files, x.ok}; the loop checks .kova-next, then .kova-next/files, but never x.ok itself, so a
  // link entry is removed as a link. A path outside gives a leading ".." or an empty result.
  const Path relative = path.lexically_normal().lexically_relative(folder_);
  const std::vector<Path> parts(relative.begin(), relative.end());
  if (parts.empty() || parts.front() == "..") {
    throw ArgumentException("the path " + Utf8Of(path) + " is not in the pre-install stage");
  }
  if (parts.size() == 1 && parts.front() == ".") return;
  // Every folder from the stage down to the entry's own folder must be real: a link there would
  // lead the removal out of the stage.
  Path folder = folder_;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!IsRealFolder(folder)) {
      ThrowIoError(IoError::kIsLink, 0,
                   "remove " + Utf8Of(path) + ": " + Utf8Of(folder) + " is not a real folder");
    }
    if (i + 1 < parts.size()) folder /= parts[i];
  }
}

void NextStage::Remove(const Path& path) {
  CheckInside(path);
  files::RemoveTree(path);
}

void NextStage::DeleteFile(const Path& path) {
  // A missing entry or a folder is left alone; only something that is not a folder is removed.
  const auto info = files::StatNoFollow(path);
  if (info && info->type != files::EntryType::kDirectory) Remove(path);
}

void NextStage::Drop() {
  if (Exists()) Remove(folder_);
}

void NextStage::Prepare(const ShaSet& keep) {
  // A link, a file or nothing at the stage path is replaced by a new real folder.
  if (!IsRealFolder(folder_)) {
    Drop();
    files::CreateDirectory(folder_);
  }
  // What an earlier removal of the stage's files folder moved out to delete and could not.
  files::RemoveLeftovers(folder_);
  const Path stage_files = FilesFolder();
  if (!IsRealFolder(stage_files)) {
    // A file or link named files is removed first so that the folder can be created in its place.
    if (files::StatNoFollow(stage_files)) Remove(stage_files);
    files::CreateDirectory(stage_files);
  }
  for (const files::DirEntry& entry : files::ListDirectory(stage_files)) {
    const std::string_view name = entry.name;
    // An entry is kept only if it is a regular file, by the listing's own type, named "<hash>.ok"
    // with its hash in keep; scratch parts, folders and links all go. keep's transparent
    // comparator lets the string_view be looked up directly.
    const bool kept = entry.info.type == files::EntryType::kFile && name.ends_with(".ok") &&
                      keep.contains(name.substr(0, name.size() - 3));
    if (!kept) Remove(stage_files / entry.name);
  }
}

NextStage::Path NextStage::ReadyPath(std::string_view sha256) const {
  // The hash check keeps separators and ".." out of the file name.
  if (!IsLowerHexSha256(sha256)) {
    throw ArgumentException("the file hash " + std::string(sha256) + " is not 64 lower-case hex");
  }
  return FilesFolder() / (std::string(sha256) + ".ok");
}

NextStage::Path NextStage::ScratchPath(std::int64_t n) const {
  return FilesFolder() / ("part-" + std::to_string(n));
}

bool NextStage::Has(std::string_view sha256, std::int64_t size) const {
  try {
    const auto info = files::StatNoFollow(ReadyPath(sha256));
    return info && info->type == files::EntryType::kFile &&
           info->size == static_cast<std::uint64_t>(size);
  } catch (const IOException&) {
    return false;
  } catch (const UnauthorizedAccessException&) {
    return false;
  }
}

bool NextStage::Take(std::string_view sha256, const Path& target) const {
  try {
    const Path ready = ReadyPath(sha256);
    // The stage, its files folder and the ready file must all be real, so the rename never goes
    // through a link.
    if (!IsRealFolder(folder_) || !IsRealFolder(FilesFolder()) || !IsRegularFile(ready)) {
      return false;
    }
    // Anything at target, even a dangling link, makes Take give up before renaming.
    if (files::StatNoFollow(target)) return false;
    return files::RenameNoReplace(ready, target);
  } catch (const IOException&) {
    return false;
  } catch (const UnauthorizedAccessException&) {
    return false;
  }
}

}  // namespace kova::updater
