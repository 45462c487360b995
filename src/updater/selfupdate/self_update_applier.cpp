/*
 * Runs the start-time self-update of the launcher. AtStart takes the self-update lock, drops a
 * damaged trial journal, settles any open trial through ResolveTrial, and otherwise hands over to
 * ApplyStaged. ApplyStaged checks the staged pointer's signature and version, then copies the
 * staged exe to the incoming path while checking its size and SHA-256. It then journals a Swapping
 * trial, renames the running exe to previous and incoming to current, and journals Started before
 * Watch. A later start reads that journal to tell how far a swap got. MarkStarted lets the running
 * launcher write its start marker and close its trial.
 */
#include "updater/selfupdate/self_update_applier.h"

#include <algorithm>
#include <array>

#include "base/crypto/crypto.h"
#include "base/files.h"
#include "base/path_text.h"
#include "base/text.h"
#include "updater/documents/launcher_files.h"
#include "updater/documents/updater_errors.h"
#include "updater/selfupdate/self_update_steps.h"
#include "updater/selfupdate/self_updater.h"
#include "updater/state/self_update_state.h"

namespace kova::updater {

using namespace steps;

// The order must match StartOutcome's values 0 to 7; at() throws for any value outside that range.
std::string_view NameOf(StartOutcome outcome) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "NothingToDo", "Watched",        "OnTrial",       "HandedOver",
      "RolledBack",  "RolledBackSelf", "StagedRefused", "SwapFailed"};
  return kNames.at(static_cast<std::size_t>(outcome));
}

// In the tests, Telvora.exe gives Telvora.previous.exe beside it.
SelfUpdateApplyOptions::Path SelfUpdateApplyOptions::PreviousExe() const {
  return LauncherFiles::Sibling(current_exe, "previous");
}
SelfUpdateApplyOptions::Path SelfUpdateApplyOptions::IncomingExe() const {
  return LauncherFiles::Sibling(current_exe, "incoming");
}
SelfUpdateApplyOptions::Path SelfUpdateApplyOptions::QuarantineDirectory() const {
  return LauncherFiles::QuarantineOf(current_exe);
}
// Version 2 with hash h and current exe TELVORA.EXE gives quarantine/2-h.EXE, keeping the
// extension's case.
SelfUpdateApplyOptions::Path SelfUpdateApplyOptions::QuarantinedExe(std::int64_t version,
                                                                    std::string_view sha256) const {
  return QuarantineDirectory() / PathFromUtf8(std::to_string(version) + "-" + std::string(sha256) +
                                              Utf8Of(current_exe.extension()));
}

// Only HandedOver and RolledBackSelf set must_exit. Empty messages are not noted, so a start with
// nothing staged writes no note.
StartDecision SelfUpdateApplier::Decide(const SelfUpdateApplyOptions& options, StartOutcome outcome,
                                        std::int64_t version, std::string message) {
  if (!message.empty()) Note(options, std::string(NameOf(outcome)) + ": " + message);
  const bool must_exit =
      outcome == StartOutcome::HandedOver || outcome == StartOutcome::RolledBackSelf;
  return {outcome, version, std::move(message), must_exit};
}

// Exceptions from the note sink are swallowed, so logging can never break off a swap or rollback
// halfway.
void SelfUpdateApplier::Note(const SelfUpdateApplyOptions& options, std::string_view text) {
  if (!options.note) return;
  try {
    options.note(text);
  } catch (...) {
  }
}

void SelfUpdateApplier::Move(const SelfUpdateApplyOptions& options,
                             const std::filesystem::path& from, const std::filesystem::path& to,
                             bool overwrite) {
  // Attempts count from 1. With move_attempts 10, there are at most 10 renames and 9 pauses
  // between them.
  for (std::int32_t attempt = 1;; ++attempt) {
    try {
      options.files->Rename(from, to, overwrite);
      return;
    } catch (const IOException& e) {
      // Retrying cannot bring back a missing file, so that error is rethrown at once without a
      // pause.
      if (IsMissing(e) || attempt >= options.move_attempts) throw;
    } catch (const UnauthorizedAccessException&) {
      if (attempt >= options.move_attempts) throw;
    }
    Pause(options, options.move_retry_delay);
  }
}

// Streams the file in kCopyBlock pieces, hashing exactly the bytes it writes, so the incoming file
// is the very content that was checked. Problems come back as text, and the caller deletes the
// incoming file.
std::optional<std::string> SelfUpdateApplier::CopyHashed(const SelfUpdateApplyOptions& options,
                                                         const std::filesystem::path& staged,
                                                         const std::filesystem::path& incoming,
                                                         const LauncherPointer& pointer) {
  const std::string size = std::to_string(pointer.Size());
  try {
    files::File in = files::File::Open(staged, files::Access::kRead,
                                       files::Disposition::kOpenExisting, files::Share::kRead);
    files::File out = options.files->Create(incoming);
    Sha256Hasher hasher;
    std::vector<std::byte> block(kCopyBlock);
    std::int64_t total = 0;
    for (;;) {
      const std::size_t n = in.Read(block);
      if (n == 0) break;
      total += static_cast<std::int64_t>(n);
      // With a pointer size of 1000 and a 1001-byte file, the total reaches 1001 on the last read
      // and returns before that block is written.
      if (total > pointer.Size())
        return "the staged exe is longer than the pointer's " + size + " bytes";
      const std::string_view bytes(reinterpret_cast<const char*>(block.data()), n);
      hasher.Update(bytes);
      out.WriteAll(bytes);
    }
    out.Flush();
    // For a 999-byte file, this gives "the staged exe is 999 bytes, the pointer says 1000".
    if (total != pointer.Size()) {
      return "the staged exe is " + std::to_string(total) + " bytes, the pointer says " + size;
    }
    if (HexOf(hasher.Finish()) != pointer.Sha256()) {
      return std::string("the staged exe does not hash to the pointer's sha256");
    }
    return std::nullopt;
  } catch (const IOException& e) {
    // Failures return as text rather than throwing, so ApplyStaged refuses the staged launcher
    // instead of failing the whole start.
    if (IsMissing(e)) return std::string("the staged exe is missing");
    return "copying the staged exe failed: " + e.Message();
  } catch (const UnauthorizedAccessException& e) {
    return "copying the staged exe failed: " + e.Message();
  }
}

// Restores the previous exe only when the current name is empty, never overwriting. The result is
// empty or starts with "; " so it can be appended to the swap failure message.
std::string SelfUpdateApplier::PutBack(const SelfUpdateApplyOptions& options) {
  if (files::Exists(options.current_exe)) return "";
  const auto problem =
      ProblemOf([&] { Move(options, options.PreviousExe(), options.current_exe, false); });
  return problem ? "; putting the running exe back failed too: " + *problem : "";
}

StartDecision SelfUpdateApplier::AtStart(const SelfUpdateApplyOptions& options) {
  SelfUpdateState state(options.per_user_dir);
  // The optional holds the lock until AtStart returns, which includes the whole watch. If another
  // launcher holds it, this start changes nothing and reports Watched with version 0.
  const std::optional<files::LockFile> lock = state.TryLock();
  if (!lock) {
    return Decide(options, StartOutcome::Watched, 0, "another launcher holds the self-update lock");
  }
  // A damaged journal is cleared before LoadTrial, so it is neither trusted nor read again.
  if (state.TrialIsDamaged()) {
    ClearTrial(options, state);
    Note(options, "the trial journal was damaged and is ignored");
  }
  if (const auto trial = state.LoadTrial()) {
    // A decision ends the step. No decision means the trial is settled, and a staged launcher may
    // still be applied on this same start.
    if (auto decision = ResolveTrial(options, state, *trial)) return *decision;
  }
  return ApplyStaged(options, state);
}

// Chooses the case by what is running. If the running version is the trial's version, the new
// launcher is the one running. Otherwise the current exe's hash tells whether it is the trial's
// exe, the one it replaced, or neither.
std::optional<StartDecision> SelfUpdateApplier::ResolveTrial(const SelfUpdateApplyOptions& options,
                                                             SelfUpdateState& state,
                                                             const SelfUpdateTrial& trial) {
  const std::int64_t version = trial.version;
  if (version == options.running_version) {
    // The marker shows this version already started, but its trial was not closed, so only the
    // journal and staged files are cleared.
    if (state.HasMarker(version)) {
      ClearTrial(options, state);
      ClearStaged(options, state);
      return std::nullopt;
    }
    if (state.IsQuarantined(version)) {
      return RollBackSelf(options, state, trial, "quarantined while its rollback was unfinished");
    }
    // With max_unwatched_starts 2, stored counts 0 and 1 give starts 1 and 2 on trial, while a
    // stored 2 gives n = 3 and a rollback.
    const std::int32_t n = trial.unwatched_starts + 1;
    if (n <= options.max_unwatched_starts) {
      SaveTrial(options, state, trial.With(TrialPhase::Started, n));
      return Decide(options, StartOutcome::OnTrial, version,
                    "unwatched start " + std::to_string(n) + " of at most " +
                        std::to_string(options.max_unwatched_starts));
    }
    return RollBackSelf(
        options, state, trial,
        "started " + std::to_string(n) + " times unwatched without writing its start marker");
  }

  const std::string hash = SelfUpdater::HashFile(options.current_exe, kHashCap);
  // The trial's own exe is running but reports a different version, so it is rolled back.
  if (hash == trial.sha256) {
    return RollBackSelf(options, state, trial,
                        "the exe on trial reports version " + V(options.running_version) +
                            ", its pointer said " + V(version));
  }
  // The exe the swap replaced is in place again. In phase Started without a marker, the new one
  // ran and was rolled back, so it is quarantined here. In phase Swapping, nothing was put in
  // place, so the staged launcher stays for another attempt.
  if (hash == trial.previous_sha256) {
    if (trial.phase == TrialPhase::Started && !state.HasMarker(version)) {
      Quarantine(options, state, trial, "rolled back; the journal was closed at the next start");
      ClearStaged(options, state);
    }
    ClearTrial(options, state);
    Note(options, "the trial of version " + V(version) + " was not in place; journal closed");
    return std::nullopt;
  }
  // Some other exe is in place, so only the journal is dropped; no files are moved.
  ClearTrial(options, state);
  Note(options, "the trial of version " + V(version) +
                    " names neither the running exe nor the one it replaced; journal closed, "
                    "nothing touched");
  return std::nullopt;
}

StartDecision SelfUpdateApplier::ApplyStaged(const SelfUpdateApplyOptions& options,
                                             SelfUpdateState& state) {
  const auto staged = state.ReadStagedPointer();
  // An empty message means nothing gets noted.
  if (!staged) return Decide(options, StartOutcome::NothingToDo, 0, "");

  std::optional<LauncherPointer> pointer;
  try {
    // The pointer is checked against the release keys on every start, so a pointer body changed
    // since staging is refused.
    pointer = KovaPointer::Verify(staged->body, staged->signature, options.trust.ReleaseKeys());
  } catch (const RefusedException& e) {
    ClearStaged(options, state);
    return Decide(options, StartOutcome::StagedRefused, 0,
                  "the staged pointer no longer verifies: " + e.Message());
  }
  const std::int64_t version = pointer->Version();
  // The version must exceed both the running version and floor − 1. With running 1 and floor 3,
  // the bound is max(1, 2) = 2, so version 2 is discarded and version 3 goes on.
  if (version <= std::max(options.running_version, state.LoadStartedFloor() - 1)) {
    ClearStaged(options, state);
    return Decide(options, StartOutcome::NothingToDo, version,
                  "the staged launcher " + V(version) +
                      " is not newer than one that already started; discarded");
  }
  try {
    // CheckVersion also refuses, for example, a version quarantined here.
    state.CheckVersion(options.running_version, version);
  } catch (const RefusedException& e) {
    ClearStaged(options, state);
    return Decide(options, StartOutcome::StagedRefused, version, e.Message());
  }

  const std::filesystem::path incoming = options.IncomingExe();
  if (const auto problem = CopyHashed(options, state.StagedExePath(*pointer), incoming, *pointer)) {
    // The copy and the staged files are removed, so a bad staged exe is not tried again.
    options.files->TryDelete(incoming);
    ClearStaged(options, state);
    return Decide(options, StartOutcome::StagedRefused, version, *problem);
  }
  const std::string running_hash = SelfUpdater::HashFile(options.current_exe, kHashCap);
  // An empty hash means the running exe could not be read. The staged launcher is kept, so a later
  // start can try again.
  if (running_hash.empty()) {
    options.files->TryDelete(incoming);
    return Decide(options, StartOutcome::SwapFailed, version,
                  "the running exe " + Utf8Of(options.current_exe) + " cannot be read");
  }

  // Journaled before any rename, so after a crash mid-swap the next start finds the old exe by
  // previous_sha256 in ResolveTrial.
  SelfUpdateTrial trial{version,         pointer->Sha256(),    running_hash,
                        options.clock(), TrialPhase::Swapping, 0};
  SaveTrial(options, state, trial);

  const std::filesystem::path previous = options.PreviousExe();
  if (const auto problem = ProblemOf([&] {
        // An older previous file is renamed to ".old" before deletion is tried. Renaming frees the
        // name even when the file cannot be deleted or overwritten, as with a running image.
        if (files::Exists(previous)) {
          const std::filesystem::path old = previous.native() + PathFromUtf8(".old").native();
          Move(options, previous, old, true);
          options.files->TryDelete(old);
        }
        Move(options, options.current_exe, previous, false);
      })) {
    // The running exe is still in place here, so only the journal and the copy are removed and the
    // staged launcher is kept.
    ClearTrial(options, state);
    options.files->TryDelete(incoming);
    return Decide(options, StartOutcome::SwapFailed, version,
                  "keeping the running exe as the previous one failed: " + *problem);
  }
  if (const auto problem =
          ProblemOf([&] { Move(options, incoming, options.current_exe, false); })) {
    // The current name may now be empty, so PutBack moves the previous exe back before the journal
    // is cleared.
    const std::string put_back = PutBack(options);
    ClearTrial(options, state);
    options.files->TryDelete(incoming);
    return Decide(options, StartOutcome::SwapFailed, version,
                  "moving the new exe into place failed: " + *problem + put_back);
  }

  // Started with 0 unwatched starts is saved before Watch runs the new exe. If this process dies
  // during the watch, the next start counts unwatched starts from there.
  trial = trial.With(TrialPhase::Started, 0);
  SaveTrial(options, state, trial);
  const double wait = std::chrono::duration<double>(options.start_marker_wait).count();
  Note(options, "version " + V(version) + " is in place; starting it and waiting up to " +
                    text::FormatUpTo(wait, 3) + " s for its start marker");
  return Watch(options, state, trial);
}

// Writes the start marker for the running version. It refuses when that version is quarantined, or
// when this exe is the trial's exe but reports another version.
void SelfUpdateApplier::MarkStarted(const SelfUpdateApplyOptions& options) {
  SelfUpdateState state(options.per_user_dir);
  const std::int64_t running = options.running_version;
  if (state.IsQuarantined(running)) {
    Note(options, "version " + V(running) + " is quarantined here; no start marker");
    return;
  }
  if (const auto trial = state.LoadTrial();
      trial && trial->version != running &&
      SelfUpdater::HashFile(options.current_exe, kHashCap) == trial->sha256) {
    Note(options, "this exe is on trial as version " + V(trial->version) + " but reports " +
                      V(running) + "; no start marker");
    return;
  }
  options.files->BeforeStateChange("write marker");
  state.WriteMarker(running);
  // AtStart holds the lock through its whole watch, so this only tries it. Without the lock, the
  // trial stays open until ResolveTrial finds the marker and closes it.
  if (const auto lock = state.TryLock()) {
    if (const auto trial = state.LoadTrial(); trial && trial->version == running) {
      ClearTrial(options, state);
      ClearStaged(options, state);
      Note(options, "version " + V(running) + " started; its trial is closed");
    }
  }
}

}  // namespace kova::updater
