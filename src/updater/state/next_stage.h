// The stage of the next release, ".kova-next" in the client folder: files of a release that the
// head announces as next, downloaded ahead while the player plays and adopted by the update run
// once that release becomes current. The stage is trusted only through its signed record, its
// ready files are named by their content's SHA-256, and anything else in it is removed without
// ever following a link.
//
//   NextStage stage(client);
//   auto lock = stage.TryLock();                 // none: another process uses the stage
//   std::string problem;
//   auto staged = stage.Load(roots.ReleaseKeys(), &problem);
//   stage.Replace(next) / stage.Resume(next); ... stage.Take(sha256, txn_path);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/files.h"

namespace kova::updater {

class KeyRing;
struct SignedRelease;

class NextStage {
 public:
  using Path = std::filesystem::path;
  using ShaSet = std::set<std::string, std::less<>>;

  static constexpr std::string_view kFolderName = ".kova-next";
  static constexpr std::string_view kLockName = ".kova-next.lock";
  static constexpr std::uint64_t kRecordCap = 67'108'864;
  static constexpr std::uint64_t kSignatureCap = 65'536;

  explicit NextStage(const Path& client_folder);

  const Path& Folder() const noexcept { return folder_; }

  // The stage lock, or none when another process holds it. ClientFolderDeniedException when
  // this account may not write in the client folder.
  std::optional<files::LockFile> TryLock() const;
  // Something is at Folder: a folder, a file or a link (even a dangling one).
  bool Exists() const;

  // The staged release when its record verifies. An unusable stage is removed and `problem`
  // says why; no stage gives none with no problem.
  std::optional<SignedRelease> Load(const KeyRing& release_keys, std::string* problem);
  // Starts staging another release: the old record goes, then the new one is written with the
  // signature last, so an interrupted write leaves no record.
  void Replace(const SignedRelease& release);
  // Goes on staging the recorded release.
  void Resume(const SignedRelease& release);
  // Makes Folder and "files" real folders and keeps in "files" only ready files in keep.
  void Prepare(const ShaSet& keep);

  // ArgumentException unless sha256 is 64 lower-case hex.
  Path ReadyPath(std::string_view sha256) const;
  Path ScratchPath(std::int64_t n) const;
  bool Has(std::string_view sha256, std::int64_t size) const;
  // Moves a ready file to target, never replacing anything there; false when it cannot.
  bool Take(std::string_view sha256, const Path& target) const;
  void Drop();

  // Link-safe removal of an entry of the stage (Folder itself included): links are removed as
  // links, folders emptied without entering links. IOException (kIsLink) when a folder between
  // Folder and the entry is not a real folder, ArgumentException for a path outside the stage.
  void DeleteFile(const Path& path);
  void Remove(const Path& path);
  static bool IsRealFolder(const Path& path);
  static bool IsRegularFile(const Path& path);

 private:
  Path FilesFolder() const { return folder_ / "files"; }
  void CheckInside(const Path& path) const;
  static ShaSet FileHashesOf(const SignedRelease& release);

  Path client_folder_;
  Path folder_;
};

}  // namespace kova::updater
