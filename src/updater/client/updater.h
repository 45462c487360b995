// The updater of one game client folder and one stream: brings the folder to the release the
// signed head names, from the hosts, the chunk cache, copies on disk or a client pack, and
// checks and repairs the installed release when no newer one can be had.
//
//   Updater updater(options);
//   UpdateResult result = updater.RunAsync(CheckMode::Simple, token);
//   HeadCheck check = Updater::CheckHeadAsync(options, token);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/path_text.h"
#include "updater/client/client_checker.h"
#include "updater/client/update_result.h"
#include "updater/documents/launcher_files.h"
#include "updater/hosts/updater_options.h"
#include "updater/state/free_space.h"
#include "updater/state/local_state.h"
#include "updater/state/next_stage.h"

namespace kova::updater {

class Updater {
 public:
  using Path = std::filesystem::path;

  // ArgumentException for a bad stream id or a state folder that is, or lies inside, the client
  // folder; creates the client folder when missing.
  explicit Updater(UpdaterOptions options);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Brings the client folder to the signed release, or checks and repairs the installed one.
  UpdateResult RunAsync(CheckMode mode, const CancelToken& token);
  // Downloads the files of the release `head` names as next into the pre-install stage, under
  // the stage lock; the client's own files are only read. UpdateFailedException when another
  // process holds the stage lock; expected refusals become outcomes.
  PreInstallResult PreInstallAsync(const Head& head, const CancelToken& token);

  // The head alone; writes no state. Unreachable and refused heads become a HeadCheck.
  static HeadCheck CheckHeadAsync(const UpdaterOptions& options, const CancelToken& token);
  // An installed-release record exists (it is not read); false on any file-system error.
  static bool HasInstalledRelease(const std::string& client_folder,
                                  const std::string& state_folder);
  // The ".kova-shared" marker is there, or the state copy reads as a valid record.
  static bool IsSharedFolder(const std::string& client_folder, const std::string& state_folder);
  static std::string ClientKey(const std::string& folder);
  static std::optional<std::int64_t> FreeBytes(const std::string& folder) {
    return FreeSpace::FreeBytes(PathOf(folder));
  }

  // For tests: the launcher's own executable (none: unknown) and the free-space probe.
  void SetExecutablePath(std::optional<Path> exe) { exe_ = std::move(exe); }
  void SetFreeSpaceProbe(FreeSpace::Probe probe) { free_space_ = std::move(probe); }

  const UpdaterOptions& Options() const noexcept { return options_; }
  const Path& ClientFolder() const noexcept { return client_; }
  LocalState& State() noexcept { return state_; }

  // The version a newly accepted release must exceed, from the installed-here release's version
  // and the higher of the two release floors.
  static std::int64_t LastVersion(const std::optional<std::int64_t>& installed_here,
                                  std::int64_t floor);

  static Path PathOf(const std::string& utf8) { return PathFromUtf8(utf8); }

 private:
  std::optional<LauncherFiles> Launcher() const;
  // The checks made before a lock is taken: no other launcher's executable in the folder, and
  // the shared-folder step. Answers the player's top-level names when the folder is shared;
  // sets the launcher's own files, which the checker refers to.
  std::optional<OrdinalSet> FolderCheck();
  PreInstallResult PreInstallLocked(const Head& head, NextStage& stage, const CancelToken& token);
  std::optional<SignedRelease> LoadStage(NextStage& stage) const;
  void DropStage(NextStage& stage, const std::string& reason) const;
  friend class ReleaseApplier;

  UpdaterOptions options_;
  Reporter reporter_;
  Path client_;
  LocalState state_;
  // Owned here, not by one run: the checker keeps a pointer to it.
  std::optional<LauncherFiles> launcher_;
  ClientChecker checker_;
  std::optional<Path> exe_;
  FreeSpace::Probe free_space_ = FreeSpace::FreeBytes;
};

}  // namespace kova::updater
