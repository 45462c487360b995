// The start-time step of the launcher's self-update: settles the trial of an earlier swap, swaps
// a verified staged launcher in (the running executable becomes the previous one), starts and
// watches it until it writes its start marker, and rolls it back into quarantine when it fails.
// MarkStarted is the other half, called once the main window has opened.
//
//   SelfUpdateApplyOptions options(state_dir, trust, kVersion, exe_path, starter);
//   StartDecision decision = SelfUpdateApplier::AtStart(options);
//   if (decision.must_exit) return 0;
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "updater/documents/launcher_pointer.h"
#include "updater/documents/public_key.h"
#include "updater/selfupdate/exe_starter.h"
#include "updater/selfupdate/self_update_files.h"
#include "updater/state/self_update_trial.h"

namespace kova::updater {

class SelfUpdateState;

enum class StartOutcome {
  NothingToDo = 0,
  Watched = 1,
  OnTrial = 2,
  HandedOver = 3,
  RolledBack = 4,
  RolledBackSelf = 5,
  StagedRefused = 6,
  SwapFailed = 7,
};
std::string_view NameOf(StartOutcome outcome);

struct StartDecision {
  StartOutcome outcome = StartOutcome::NothingToDo;
  std::int64_t version = 0;
  std::string message;
  // Another launcher executable runs in this process's place: end at once.
  bool must_exit = false;
};

struct SelfUpdateApplyOptions {
  using Path = std::filesystem::path;

  SelfUpdateApplyOptions(Path per_user_dir, TrustRoots trust, std::int64_t running_version,
                         const Path& current_exe, IExeStarter& starter)
      : per_user_dir(std::move(per_user_dir)),
        trust(std::move(trust)),
        running_version(running_version),
        current_exe(std::filesystem::absolute(current_exe)),
        starter(&starter) {}

  Path per_user_dir;
  TrustRoots trust;
  std::int64_t running_version;
  Path current_exe;
  IExeStarter* starter;
  // Unix seconds for the trial journal.
  std::function<std::int64_t()> clock = [] {
    return ToUnixMillis(RealClock::Instance().UtcNow()) / 1000;
  };
  // Receives every sentence of the step; what it throws is ignored.
  std::function<void(std::string_view)> note;
  std::int32_t max_unwatched_starts = 2;
  std::int32_t move_attempts = 10;
  Duration start_marker_wait = std::chrono::seconds(120);
  Duration marker_poll = std::chrono::milliseconds(250);
  Duration kill_wait = std::chrono::seconds(10);
  Duration move_retry_delay = std::chrono::milliseconds(300);
  // Monotonic time of the watch, and the pauses of the watch and the move retries.
  const Clock* steady = &RealClock::Instance();
  std::function<void(Duration)> sleep;  // none: the thread sleeps
  SelfUpdateFiles* files = &SelfUpdateFiles::Real();

  Path PreviousExe() const;
  Path IncomingExe() const;
  Path QuarantineDirectory() const;
  // "<version>-<sha256><ext>" in the quarantine folder, with the running executable's extension.
  Path QuarantinedExe(std::int64_t version, std::string_view sha256) const;
};

class SelfUpdateApplier {
 public:
  SelfUpdateApplier() = delete;

  static constexpr std::int64_t kHashCap = 536'870'912;  // 512 MiB
  static constexpr std::size_t kCopyBlock = 1'048'576;

  // Holds the self-update lock for the whole step, the watch included. Failures other than the
  // step's own decisions (reading state files, hashing) pass as exceptions.
  static StartDecision AtStart(const SelfUpdateApplyOptions& options);
  static void MarkStarted(const SelfUpdateApplyOptions& options);

  static std::optional<StartDecision> ResolveTrial(const SelfUpdateApplyOptions& options,
                                                   SelfUpdateState& state,
                                                   const SelfUpdateTrial& trial);
  static StartDecision ApplyStaged(const SelfUpdateApplyOptions& options, SelfUpdateState& state);
  static StartDecision Watch(const SelfUpdateApplyOptions& options, SelfUpdateState& state,
                             const SelfUpdateTrial& trial);
  static StartDecision RollBack(const SelfUpdateApplyOptions& options, SelfUpdateState& state,
                                const SelfUpdateTrial& trial, std::string_view reason);
  static StartDecision RollBackSelf(const SelfUpdateApplyOptions& options, SelfUpdateState& state,
                                    const SelfUpdateTrial& trial, std::string_view reason);
  // Puts the previous executable back; the problems, each beginning "; " (empty: complete).
  static std::string Restore(const SelfUpdateApplyOptions& options, const SelfUpdateTrial& trial);
  static std::string PutBack(const SelfUpdateApplyOptions& options);
  // Retries input/output failures and denied access, except a missing file or folder.
  static void Move(const SelfUpdateApplyOptions& options, const std::filesystem::path& from,
                   const std::filesystem::path& to, bool overwrite);
  // The problem, or none when the copy is exactly the pointer's executable.
  static std::optional<std::string> CopyHashed(const SelfUpdateApplyOptions& options,
                                               const std::filesystem::path& staged,
                                               const std::filesystem::path& incoming,
                                               const LauncherPointer& pointer);
  static StartDecision Decide(const SelfUpdateApplyOptions& options, StartOutcome outcome,
                              std::int64_t version, std::string message);
  static void Note(const SelfUpdateApplyOptions& options, std::string_view text);
  static std::string V(std::int64_t version) { return std::to_string(version); }
};

}  // namespace kova::updater
