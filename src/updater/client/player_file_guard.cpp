/*
 * Runs the pre-start checks as one GuardRun pass. A leftover temporary is deleted and the run
 * marker is judged, then removed when stale. Option.ini is clamped or rewritten and the shader
 * cache zeroed only while nothing has blocked. Failures are collected as "name: text" problems and
 * joined into the result rather than thrown. Every write takes the update lock on first use,
 * refuses targets under a linked folder and goes through Replace, which writes a temporary in the
 * work folder and renames it over the target.
 */
#include "updater/client/player_file_guard.h"

#include <functional>
#include <utility>

#include "base/errors.h"
#include "base/files.h"
#include "base/path_text.h"
#include "updater/client/file_ops.h"
#include "updater/client/option_ini_clamp.h"
#include "updater/client/retail_option_ini.h"
#include "updater/documents/client_paths.h"
#include "updater/documents/updater_errors.h"
#include "updater/state/update_lock.h"

namespace kova::updater {
namespace {

using Path = std::filesystem::path;

constexpr std::string_view kLeftover = "system/Option.ini.kova-tmp";
constexpr std::string_view kMarker = "system/Running.ini";
constexpr std::string_view kOption = "system/Option.ini";
constexpr std::string_view kShader = "system/L2CompiledShader.bin";
constexpr std::string_view kWorkFolder = ".kova-update";

// Runs the action; the message of an I/O or access failure, none when it succeeded.
std::optional<std::string> FailureOf(const std::function<void()>& action) {
  try {
    action();
    return std::nullopt;
  } catch (const IOException& e) {
    return e.Message();
  } catch (const UnauthorizedAccessException& e) {
    return e.Message();
  }
}

bool IsVanished(const IOException& e) {
  return e.Kind() == IoError::kNotFound || e.Kind() == IoError::kPathNotFound;
}

void RefuseLinkedFolder(const ClientPaths& paths, const Path& full) {
  if (auto link = paths.LinkedAncestor(full)) {
    throw IOException(Utf8Of(full) + ": a folder on its path is a link (" + Utf8Of(*link) +
                          "); refusing to change anything through it",
                      IoError::kIsLink);
  }
}

// The linked-folder check runs first, so no attribute is cleared and nothing is deleted through a
// linked ancestor.
void DeleteNormal(const ClientPaths& paths, const Path& full) {
  RefuseLinkedFolder(paths, full);
  PlayerFileGuard::ClearAttributes(full);
  files::RemoveFile(full);
}

class GuardRun {
 public:
  explicit GuardRun(const Path& client_folder) : paths_(client_folder) {}

  // The marker is judged before the Option.ini and shader steps, so a blocking marker leaves both
  // untouched; a failed leftover deletion is reported but does not block.
  PlayerGuardResult Go() {
    RemoveLeftover();
    GuardMarker();
    if (!result_.blocked) GuardOption();
    if (!result_.blocked) ResetShader();
    if (!problems_.empty()) {
      std::string joined;
      for (const auto& problem : problems_) {
        if (!joined.empty()) joined += "; ";
        joined += problem;
      }
      result_.problem = std::move(joined);
    }
    return std::move(result_);
  }

 private:
  void Add(std::string_view what, std::string_view text) {
    problems_.push_back(std::string(what) + ": " + std::string(text));
  }

  // Writes go through ".kova-update", the work folder of an update run, so they are made only
  // while this process holds the update lock; an update of another process then never sees the
  // guard's files, and the guard never touches that update's work folder.
  void Write(const Path& target, std::string_view bytes, std::string_view temporary_name) {
    // A refused lock becomes a sharing-violation IOException, so FailureOf reports the lock
    // message as that step's problem.
    if (!update_lock_) {
      try {
        update_lock_.emplace(UpdateLock::Take(paths_.Root()));
      } catch (const UpdateFailedException& e) {
        throw IOException(e.Message(), IoError::kSharingViolation);
      }
    }
    RefuseLinkedFolder(paths_, target);
    PlayerFileGuard::Replace(paths_.Root(), target, bytes, temporary_name);
  }

  void RemoveLeftover() {
    const Path full = paths_.Resolve(kLeftover);
    auto failure = FailureOf([&] {
      if (files::StatNoFollow(full)) DeleteNormal(paths_, full);
    });
    if (failure) Add(kLeftover, "could not be deleted: " + *failure);
  }

  void GuardMarker() {
    const Path full = paths_.Resolve(kMarker);
    const std::optional<std::string> problem = PlayerFileGuard::MarkerProblem(full);
    if (problem && problem->empty()) return;  // no marker
    if (problem) {
      Add(kMarker, *problem);
      result_.blocked = true;
      result_.marker_blocked = true;
      return;
    }
    // A stale marker that cannot be deleted is reported but does not block the start.
    if (auto failure = FailureOf([&] { DeleteNormal(paths_, full); })) {
      Add(kMarker, "could not be deleted: " + *failure);
      return;
    }
    result_.marker_removed = true;
  }

  void GuardOption() {
    const Path full = paths_.Resolve(kOption);
    std::string bytes;
    bool missing = false;
    bool too_large = false;
    bool vanished = false;  // between the look and the open: nothing more to do
    std::optional<std::string> failure = FailureOf([&] {
      if (!files::StatNoFollow(full)) {
        missing = true;
        return;
      }
      try {
        bytes = files::ReadFileCapped(full, PlayerFileGuard::kOptionCap,
                                      files::Share::kRead | files::Share::kWrite);
      } catch (const IOException& e) {
        // Too large is recorded instead of thrown, so the size message rather than the exception
        // text becomes the problem.
        if (e.Kind() == IoError::kTooLarge) {
          too_large = true;
        } else if (!IsVanished(e)) {
          throw;
        } else {
          vanished = true;
        }
      }
    });
    // Any other read failure blocks the start, since the file's values cannot be checked.
    if (failure) {
      Add(kOption, "cannot be read: " + *failure);
      result_.blocked = true;
      return;
    }
    if (missing) {
      WriteFirstOption(full);
      return;
    }
    if (vanished) return;
    if (too_large) {
      Add(kOption, "larger than 64 KiB");
      result_.blocked = true;
      return;
    }
    // The clamp's change list is kept in the result even if the write below then fails.
    OptionIniResult clamped = OptionIniClamp::Clamp(bytes);
    result_.option_changes = std::move(clamped.changes);
    if (clamped.outcome == OptionIniOutcome::Unchanged) return;
    const bool whole = clamped.outcome == OptionIniOutcome::ReplaceWhole;
    // ReplaceWhole discards the clamped bytes and writes the retail default instead.
    const std::string replacement = whole ? RetailOptionIni::Bytes() : std::move(clamped.bytes);
    // A failed correction blocks, because the file still holds the values the clamp rejected.
    if (auto write_failure = FailureOf([&] { Write(full, replacement, "option.ini.tmp"); })) {
      Add(kOption, "needed correcting and could not be written: " + *write_failure);
      result_.blocked = true;
      return;
    }
    if (whole) result_.option_replaced = true;
  }

  void WriteFirstOption(const Path& full) {
    auto failure = FailureOf([&] {
      const auto system = files::StatNoFollow(full.parent_path());
      // Without a real system folder (absent, or something other than a folder in its place)
      // nothing is written, so no folder is created and no default lands through a link.
      if (!system || system->type != files::EntryType::kDirectory) return;
      const auto existing = files::StatNoFollow(full);
      if (existing && existing->type == files::EntryType::kLink) return;
      Write(full, RetailOptionIni::Bytes(), "option.ini.first.tmp");
      result_.option_written = true;
    });
    if (failure) Add(kOption, "absent, and the retail default could not be written: " + *failure);
  }

  void ResetShader() {
    const Path full = paths_.Resolve(kShader);
    auto failure = FailureOf([&] {
      const auto info = files::StatNoFollow(full);
      if (!info) return;
      // The reset form is exactly four zero bytes; a regular file already in that form is left
      // alone, while a link, another size or other content is replaced.
      const std::string empty_form(4, '\0');
      if (info->type == files::EntryType::kFile && info->size == 4 &&
          ClientPaths::ReadRange(full, 0, 4, files::Share::kRead | files::Share::kWrite) ==
              empty_form) {
        return;
      }
      Write(full, empty_form, "shader.tmp");
      result_.shader_reset = true;
    });
    if (failure) Add(kShader, "could not be reset: " + *failure);
  }

  ClientPaths paths_;
  PlayerGuardResult result_;
  // Each entry reads "name: text"; Go joins them with "; ".
  std::vector<std::string> problems_;
  // Taken at the first write and kept until the run ends, so later writes of the same run reuse
  // it.
  std::optional<UpdateLock> update_lock_;
};

}  // namespace

void PlayerFileGuard::ClearAttributes(const Path& path) { RealFileOps().ClearAttributes(path); }

PlayerGuardResult PlayerFileGuard::Run(const Path& client_folder) {
  return GuardRun(client_folder).Go();
}

void PlayerFileGuard::Replace(const Path& client_folder, const Path& target, std::string_view bytes,
                              std::string_view temporary_name) {
  // A link at the work folder's name is removed as a link, and any other non-folder is cleared and
  // deleted, so the folder created next is a real one and no write follows a link out of the
  // client folder.
  const Path work = client_folder / PathFromUtf8(kWorkFolder);
  if (const auto info = files::StatNoFollow(work)) {
    if (info->type == files::EntryType::kLink) {
      files::RemoveFile(work);
    } else if (info->type != files::EntryType::kDirectory) {
      ClearAttributes(work);
      files::RemoveFile(work);
    }
  }
  files::CreateDirectory(work);

  const Path temporary = work / PathFromUtf8(temporary_name);
  // Deletes the temporary on every exit from Replace, swallowing I/O and access errors; after a
  // successful rename the name is already gone.
  struct Cleanup {
    const Path& path;
    ~Cleanup() {
      try {
        files::RemoveFile(path);
      } catch (const IOException&) {
      } catch (const UnauthorizedAccessException&) {
      }
    }
  } cleanup{temporary};

  // Whatever stands at the temporary name goes first (a link as a link), so the new file is
  // never written through a link planted there.
  files::RemoveFile(temporary);
  // CreateNew with no sharing fails if anything has reappeared at the name, so the bytes go only
  // into a file this call made.
  files::File file = files::File::Open(temporary, files::Access::kWrite,
                                       files::Disposition::kCreateNew, files::Share::kNone);
  file.WriteAll(bytes);
  // Flushed and closed before the rename, so the rename moves a fully written file.
  file.Flush();
  file.Close();
  // Clearing the target's attributes first lets a read-only Option.ini still be replaced.
  ClearAttributes(target);
  files::RenameReplace(temporary, target);
}

std::optional<std::string> PlayerFileGuard::MarkerProblem(const Path& path) {
  try {
    const auto info = files::StatNoFollow(path);
    if (!info) return std::string();
    if (info->type == files::EntryType::kLink) return std::string(PlayerFileGuard::kLinkSentence);
    if (info->type == files::EntryType::kDirectory) {
      return std::string("a folder, not the game's own file");
    }
    // A plain file counts as the game's own only with a single name; LinkCount may also report a
    // link it meets when opening.
    std::uint32_t count = 0;
    if (auto problem = LinkCount(path, &count)) return problem;
    if (count > 1) {
      return "a hard link (" + std::to_string(count) + " names), not the game's own file";
    }
    return std::nullopt;
  } catch (const IOException& e) {
    return "cannot be examined: " + e.Message();
  } catch (const UnauthorizedAccessException& e) {
    return "cannot be examined: " + e.Message();
  }
}

}  // namespace kova::updater
