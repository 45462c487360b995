// The update run: recover, read the local records, race the heads, honour the kill switch,
// resolve the release, apply it.
#include <algorithm>

#include "base/timer_service.h"
#include "updater/client/apply_release.h"
#include "updater/client/shared_state.h"
#include "updater/client/transaction.h"
#include "updater/client/updater.h"
#include "updater/documents/updater_errors.h"
#include "updater/hosts/release_fetcher.h"
#include "updater/hosts/updater_hosts.h"
#include "updater/state/shared_folder.h"
#include "updater/state/update_lock.h"

namespace kova::updater {

// Gives the newest version this folder is taken to have seen, passed to ResolveAsync as `last`:
// the installed version or one below the floor, whichever is higher. For example, installed 4 with
// floor 7 gives 6; with nothing installed and floor 0 it gives 0, not -1.
std::int64_t Updater::LastVersion(const std::optional<std::int64_t>& installed_here,
                                  std::int64_t floor) {
  if (installed_here) return std::max(*installed_here, floor - 1);
  return std::max<std::int64_t>(floor - 1, 0);
}

// Refreshes the launcher handle, refuses to go on when another launcher is found in the client
// folder, and reads the shared state; checker_ gets the launcher pointer and the shared-tops
// predicate that the rest of the run's checks use.
std::optional<OrdinalSet> Updater::FolderCheck() {
  // checker_.launcher points into launcher_, so it is cleared before launcher_ is reassigned and
  // would otherwise dangle while the old value is destroyed.
  checker_.launcher = nullptr;
  launcher_ = Launcher();
  checker_.launcher = launcher_ ? &*launcher_ : nullptr;
  if (launcher_) {
    if (auto other = launcher_->OtherLauncherIn(client_)) {
      throw OtherLauncherException(Utf8Of(client_), *other);
    }
  }
  const auto note = [this](const std::string& text) { reporter_.Note(text); };
  std::optional<OrdinalSet> shared = SharedState(client_, state_, checker_.launcher, note);
  // Cleared first so a predicate from an earlier run does not outlive shared state that is no
  // longer there.
  checker_.shared_tops.reset();
  if (shared) checker_.shared_tops = [](std::string_view top) { return SharedFolder::IsGamesTop(top); };
  return shared;
}

// Runs in order: folder check and lock, recovery, local records, head race, kill switch, stage,
// resolve, apply, worlds, stage cleanup, outcome. A head or resolve failure is kept in HeadProblem
// and the installed release of this stream is repaired instead; only when there is no target at
// all does the run throw.
UpdateResult Updater::RunAsync(CheckMode mode, const CancelToken& token) {
  std::optional<OrdinalSet> shared = FolderCheck();
  // The lock is held until the run returns, through every later step.
  const UpdateLock lock = UpdateLock::Take(client_);

  UpdateResult result;
  reporter_.Report(UpdateStage::Local, 0, 0, 0, 0, 0);
  {
    Transaction recovery(checker_);
    std::string recovery_note;
    // A recovery result of 3 turns this run's check into a full one, whatever mode the caller
    // asked for.
    if (recovery.Recover(state_.InstalledSha256OnDisk(), recovery_note) == 3) {
      mode = CheckMode::Full;
    }
    // With nothing to recover, the note tells only of leftovers that could not be deleted yet.
    if (!recovery_note.empty()) result.Notices.push_back(recovery_note);
  }

  std::optional<SignedRelease> installed;
  std::optional<std::string> record_stream;
  // A refused record leaves `installed` empty, so the run proceeds as if nothing were installed;
  // the floors are read separately below and still apply.
  try {
    installed = state_.LoadInstalled(options_.Trust.ReleaseKeys(), &record_stream);
  } catch (const RefusedException& e) {
    result.Notices.push_back(e.Message() + "; the release floor still stands");
  }
  // A record of another stream still counts as `installed`, and is passed to Apply as the previous
  // release, but gives no version, floor raise, pin or fallback target.
  const bool installed_here = installed && record_stream == options_.Stream;
  std::string stream_problem;
  if (installed && !installed_here) {
    stream_problem = "this game folder holds release " +
                     std::to_string(installed->manifest.Version()) + " of another server (" +
                     ReleaseFetcher::StreamName(record_stream) + "), not of " +
                     ReleaseFetcher::StreamName(options_.Stream);
    reporter_.Note("stream: " + stream_problem);
  }
  std::optional<std::int64_t> here_version;
  if (installed_here) {
    here_version = installed->manifest.Version();
    result.InstalledVersion = here_version;
    state_.RaiseReleaseFloor(*here_version);
    // Recording a release writes the record before the pin, so a run stopped in between leaves
    // the pin behind the installed release; it is caught up here (written only when it says
    // something else, and never moved down).
    state_.SaveReleasePin(*installed);
  }
  // The stricter of the per-client floor and the machine floor applies.
  const std::int64_t floor =
      std::max(state_.LoadReleaseFloor(), state_.LoadMachineReleaseFloor());
  const std::int64_t last = LastVersion(here_version, floor);

  UpdaterHosts hosts(options_, UpdaterHosts::SharedContentRate(options_));
  TimerService timers;
  ReleaseFetcher fetcher(hosts.Heads(), hosts.Contents(), options_.Trust, timers);
  fetcher.SetChunkBackoff(options_.ChunkBackoff);
  fetcher.SetChunkBudget(options_.ChunkBudget);
  fetcher.SetHeadGrace(options_.HeadGrace);
  fetcher.SetStream(options_.Stream);

  const std::int64_t now = options_.Clock();
  const std::int64_t head_floor = state_.LoadMinIssued();
  reporter_.Report(UpdateStage::Head, 0, 0, 0, 0, 0);
  std::optional<HeadFromHost> raced;
  try {
    raced = fetcher.FetchHeadAsync(now, head_floor, token);
    // The saved minimum issue time is capped at the clock, so a head issued in the future cannot
    // push it past now.
    state_.SaveMinIssued(std::min(raced->head.Issued(), now));
    result.Head = raced->head;
  } catch (const HostUnreachableException& e) {
    result.HeadProblem = e.Message();
    result.HostsUnreachable = true;
  } catch (const RefusedException& e) {
    result.HeadProblem = e.Message();
  }
  // The kill switch returns before the stage lock and before any change to the folder;
  // InstalledVersion was already set from the record, and Release stays empty.
  if (raced && raced->head.Kill()) {
    result.Outcome = UpdateOutcome::Killed;
    return result;
  }

  std::optional<SignedRelease> target;
  // The installed release of this stream is the fallback target when no head or release can be
  // resolved, which is what lets an offline run repair.
  if (installed_here) target = installed;
  NextStage stage(client_);
  // When another launcher holds the stage, `staged` stays empty, Apply gets no stage, and the
  // stage is never dropped below.
  std::optional<files::LockFile> stage_lock = stage.TryLock();
  std::optional<SignedRelease> staged;
  if (stage_lock) {
    staged = LoadStage(stage);
  } else {
    reporter_.Note(
        "pre-install: another launcher is staging the next release; this run leaves the stage "
        "alone");
  }

  if (raced) {
    try {
      reporter_.Report(UpdateStage::Manifest, 0, 0, 0, 0, 0);
      AnnouncedRelease announced =
          fetcher.ResolveAsync(raced->head, raced->host, installed_here ? &*installed : nullptr,
                               last, token, staged ? &*staged : nullptr);
      // A release of the same version installed here earlier with other bytes is refused; the
      // RefusedException is caught just below and only recorded in HeadProblem.
      if (!installed_here) {
        const auto pin = state_.LoadReleasePin(announced.release.manifest.Version());
        if (pin && *pin != announced.release.sha256) {
          throw RefusedException("manifest: release " +
                                 std::to_string(announced.release.manifest.Version()) +
                                 " was installed here as other bytes (sha256 " +
                                 pin->substr(0, 16) +
                                 "...); a same-version release with other bytes is refused");
        }
      }
      target = std::move(announced.release);
    } catch (const RefusedException& e) {
      result.HeadProblem = e.Message();
    } catch (const HostUnreachableException& e) {
      result.HeadProblem = e.Message();
    }
  }

  // For example, offline with nothing installed, this gives "nothing is installed and no host can
  // be reached: head: ...".
  if (!target) {
    const std::string beginning =
        stream_problem.empty() ? "nothing is installed and " : stream_problem + ", and ";
    const std::string problem = result.HeadProblem.value_or("");
    if (result.HostsUnreachable) {
      throw HostUnreachableException(beginning + "no host can be reached: " + problem);
    }
    throw RefusedException(beginning + "no host served a valid release: " + problem);
  }

  // `shared` is moved into the applier and is not used again after this point.
  ReleaseApplier applier(*this, std::move(shared));
  applier.Apply(*target, installed ? &*installed : nullptr, installed_here, mode, fetcher,
                stage_lock ? &stage : nullptr, result, token);
  result.InstalledVersion = target->manifest.Version();
  result.Release = target;

  std::optional<std::string> worlds_problem;
  result.Worlds = WorldList::Read(client_, target->manifest, worlds_problem);
  result.WorldsProblem = worlds_problem;
  if (worlds_problem) reporter_.Note("worlds: " + *worlds_problem);

  // A stage whose version the target equals or passes is no longer needed.
  if (staged && target->manifest.Version() >= staged->manifest.Version()) {
    DropStage(stage, "release " + std::to_string(staged->manifest.Version()) +
                         " is installed or overtaken");
  }

  // Any other release than the one installed here counts as Updated; the same release is Repaired
  // only if files were written or removed, so a quarantine alone still leaves it UpToDate.
  const bool same = installed && installed_here && installed->sha256 == target->sha256;
  if (!same) {
    result.Outcome = UpdateOutcome::Updated;
  } else {
    result.Outcome = result.Written.empty() && result.Removed.empty() ? UpdateOutcome::UpToDate
                                                                      : UpdateOutcome::Repaired;
  }
  return result;
}

}  // namespace kova::updater
