// The trial of a swapped-in launcher: the watch by the previous launcher, and the rollbacks by
// the watcher or by the launcher on trial itself.
#include "base/files.h"
#include "base/text.h"
#include "updater/selfupdate/self_update_applier.h"
#include "updater/selfupdate/self_update_steps.h"
#include "updater/selfupdate/self_updater.h"
#include "updater/state/self_update_state.h"

namespace kova::updater {

using namespace steps;

namespace {

// Converts a duration to fractional seconds for messages; for example 1500 ms becomes 1.5.
double Seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// Starts the swapped-in exe, then polls for its start marker until the marker appears, the process
// exits, or start_marker_wait passes. A marker hands over and clears both the trial and the staged
// record. Any other end ends the process if it is still running and rolls back with the reason. A
// start that throws rolls back at once.
StartDecision SelfUpdateApplier::Watch(const SelfUpdateApplyOptions& options,
                                       SelfUpdateState& state, const SelfUpdateTrial& trial) {
  const std::int64_t version = trial.version;
  std::unique_ptr<IStartedExe> process;
  try {
    process = options.starter->Start(options.current_exe);
  } catch (const Exception& e) {
    return RollBack(options, state, trial, "it could not be started: " + e.Message());
  }

  // The clock is read after Start returns, so the wait and the "after N s" figure count from the
  // launch.
  const SteadyTime start = options.steady->SteadyNow();
  std::string reason;
  for (;;) {
    // The marker is tested before the exit in each pass, so a process that writes its marker and
    // then exits quickly still counts as handed over.
    if (state.HasMarker(version)) {
      const double after = Seconds(options.steady->SteadyNow() - start);
      ClearTrial(options, state);
      ClearStaged(options, state);
      return Decide(options, StartOutcome::HandedOver, version,
                    "version " + V(version) + " wrote its start marker after " +
                        text::FormatFixed(after, 1) + " s");
    }
    if (process->HasExited()) {
      reason = "it exited without writing its start marker";
      break;
    }
    // The deadline is tested only between pauses, so the loop can run past start_marker_wait by up
    // to one marker_poll.
    if (options.steady->SteadyNow() - start >= options.start_marker_wait) {
      reason = "no start marker within " + text::FormatUpTo(Seconds(options.start_marker_wait), 3) +
               " s";
      break;
    }
    Pause(options, options.marker_poll);
  }

  // A kill that throws is only noted, and the wait after it is bounded by kill_wait, so the
  // rollback below still runs.
  if (!process->HasExited()) {
    try {
      process->Kill();
    } catch (const Exception& e) {
      Note(options, "ending version " + V(version) + " failed: " + e.Message());
    }
    process->WaitForExit(options.kill_wait);
  }
  process.reset();

  // The marker is tested again after the kill, because it may have been written between the last
  // poll and the deadline. The trial then counts as passed, and the exe is started again because
  // the watched instance was just ended. If that start fails, this launcher keeps running with the
  // outcome NothingToDo.
  if (state.HasMarker(version)) {
    ClearTrial(options, state);
    ClearStaged(options, state);
    try {
      options.starter->Start(options.current_exe);
    } catch (const Exception& e) {
      Note(options, "restarting version " + V(version) + " failed: " + e.Message());
      return Decide(
          options, StartOutcome::NothingToDo, version,
          "version " + V(version) + " started late and could not be restarted; this one goes on");
    }
    return Decide(options, StartOutcome::HandedOver, version,
                  "version " + V(version) + " wrote its marker at the deadline; restarted");
  }
  return RollBack(options, state, trial, reason);
}

// Moves the exe in place into the quarantine path for its version and hash. If no exe then remains
// in place, it moves the previous exe back, and if that fails it moves the quarantined exe back so
// that something still runs. It ends by hashing what is in place against previous_sha256. It
// returns "" when everything worked, or a chain of fragments that each begin with "; " so that
// callers can append them directly.
std::string SelfUpdateApplier::Restore(const SelfUpdateApplyOptions& options,
                                       const SelfUpdateTrial& trial) {
  const std::filesystem::path& current = options.current_exe;
  const std::filesystem::path quarantined = options.QuarantinedExe(trial.version, trial.sha256);
  std::string problems;
  // ProblemOf turns only I/O and access failures into text; any other exception leaves Restore.
  if (const auto problem = ProblemOf([&] {
        options.files->CreateDirectories(options.QuarantineDirectory());
        if (files::Exists(current)) Move(options, current, quarantined, true);
      })) {
    problems += "; moving it to quarantine failed: " + *problem;
  }
  // This is skipped when the quarantine move failed and the new exe is still in place; the hash
  // check below then reports the mismatch.
  if (!files::Exists(current)) {
    if (const auto problem =
            ProblemOf([&] { Move(options, options.PreviousExe(), current, false); })) {
      problems += "; putting the previous exe back failed: " + *problem;
      if (files::Exists(quarantined) && !files::Exists(current)) {
        if (const auto back = ProblemOf([&] { Move(options, quarantined, current, false); })) {
          problems += "; and moving the new exe back failed: " + *back;
        }
      }
    }
  }
  // HashFile gives "" for a missing file or one over kHashCap; the message shows that case as
  // "missing" and otherwise shows the first 16 hex digits.
  const std::string hash = SelfUpdater::HashFile(current, kHashCap);
  if (hash != trial.previous_sha256) {
    problems += "; the exe in place is not the one the swap replaced (" +
                (hash.empty() ? std::string("missing") : hash.substr(0, 16)) + ")";
  }
  return problems;
}

// Restores the files, quarantines the version, and drops the staged record, whether or not Restore
// reported problems. The trial record is cleared only on a clean restore, so that an unfinished
// rollback is found again at the next start and reported as SwapFailed.
StartDecision SelfUpdateApplier::RollBack(const SelfUpdateApplyOptions& options,
                                          SelfUpdateState& state, const SelfUpdateTrial& trial,
                                          std::string_view reason) {
  const std::string v = V(trial.version);
  const std::string problems = Restore(options, trial);
  Quarantine(options, state, trial, reason);
  ClearStaged(options, state);
  if (!problems.empty()) {
    return Decide(options, StartOutcome::SwapFailed, trial.version,
                  "version " + v + " quarantined, but rolling it back did not finish (" +
                      std::string(reason) + ")" + problems +
                      "; the journal is kept for the next start");
  }
  ClearTrial(options, state);
  return Decide(options, StartOutcome::RolledBack, trial.version,
                "version " + v + " quarantined: " + std::string(reason));
}

// The rollback run by the launcher on trial itself. It first requires the previous exe to hash to
// previous_sha256. If it does not, it clears the trial and keeps running (OnTrial) without
// touching any files. Otherwise it rolls back as RollBack does and then starts the restored exe. A
// failed start is only added to the RolledBackSelf message.
StartDecision SelfUpdateApplier::RollBackSelf(const SelfUpdateApplyOptions& options,
                                              SelfUpdateState& state, const SelfUpdateTrial& trial,
                                              std::string_view reason) {
  const std::string v = V(trial.version);
  if (SelfUpdater::HashFile(options.PreviousExe(), kHashCap) != trial.previous_sha256) {
    ClearTrial(options, state);
    return Decide(options, StartOutcome::OnTrial, trial.version,
                  "version " + v + " should roll back (" + std::string(reason) +
                      ") but the previous exe is missing or changed; it keeps running");
  }
  const std::string problems = Restore(options, trial);
  Quarantine(options, state, trial, reason);
  ClearStaged(options, state);
  if (!problems.empty()) {
    return Decide(options, StartOutcome::SwapFailed, trial.version,
                  "rolling back version " + v + " (" + std::string(reason) + ") did not finish" +
                      problems + "; the journal is kept for the next start");
  }
  ClearTrial(options, state);
  std::string addition;
  try {
    options.starter->Start(options.current_exe);
  } catch (const Exception& e) {
    addition = "; starting the restored exe failed: " + e.Message();
  }
  return Decide(options, StartOutcome::RolledBackSelf, trial.version,
                "version " + v + " quarantined itself: " + std::string(reason) + addition);
}

}  // namespace kova::updater
