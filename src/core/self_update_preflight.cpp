/*
 * Decides around the start-time self-update step whether the preflight runs and whether a
 * background check is wanted. StagedWaiting reports a staged launcher waiting unless the recorded
 * trial is this process, judged by version or by exe hash. Any IO or access failure counts as not
 * waiting.
 */
#include "core/self_update_preflight.h"

#include "base/errors.h"
#include "base/files.h"
#include "updater/selfupdate/self_updater.h"
#include "updater/state/self_update_state.h"

namespace kova::core {

bool SelfUpdatePreflight::StagedWaiting(const updater::SelfUpdateApplyOptions& options) {
  try {
    // Looked at first: the state object would create the folder.
    const auto folder = files::StatNoFollow(std::filesystem::absolute(options.per_user_dir) /
                                            "self-update");
    if (!folder || folder->type != files::EntryType::kDirectory) return false;
    updater::SelfUpdateState state(options.per_user_dir);
    if (!state.ReadStagedPointer()) return false;
    if (state.TrialIsDamaged()) return true;
    const std::optional<updater::SelfUpdateTrial> trial = state.LoadTrial();
    if (!trial) return true;
    if (trial->version == options.running_version) return false;  // this process is on trial
    try {
      const std::string hash = updater::SelfUpdater::HashFile(options.current_exe, kExeHashCap);
      // An empty hash counts as a different executable, so the staged launcher waits.
      return hash.empty() || hash != trial->sha256;
    } catch (const IOException&) {
      return false;  // unreadable: counts as the executable on trial
    } catch (const UnauthorizedAccessException&) {
      return false;
    }
  } catch (const IOException&) {
    return false;
  } catch (const UnauthorizedAccessException&) {
    return false;
  }
}

bool SelfUpdatePreflight::ShouldRun(const std::optional<StartDecision>& decision,
                                    bool staged_waiting) {
  if (staged_waiting) return true;
  return decision && decision->outcome == updater::StartOutcome::NothingToDo;
}

bool SelfUpdatePreflight::BackgroundCheckWanted(const std::optional<PreflightResult>& result) {
  // Only a Killed preflight stops the background check; having no result at all still wants one.
  return !(result && result->outcome == PreflightOutcome::Killed);
}

}  // namespace kova::core
