/*
 * Forwards the service's check to the updater's self-updater with the options held at
 * construction, and names each preflight outcome for log lines.
 */
#include "core/self_update_service.h"

namespace kova::core {

SelfUpdateCheck SelfUpdateRunner::CheckAsync(const CancelToken& token) {
  return updater::SelfUpdater::CheckAsync(options_, token);
}

// The progress callback travels inside the options passed on, built by With from the stored ones.
SelfUpdateCheck SelfUpdateRunner::CheckAsync(const CancelToken& token, Progress progress) {
  return updater::SelfUpdater::CheckAsync(options_.With(std::move(progress)), token);
}

// Each enumerator returns its own name; a value outside the enum, such as one cast from 13, falls
// through to "Unknown".
std::string_view NameOf(PreflightOutcome outcome) {
  switch (outcome) {
    case PreflightOutcome::UpToDate:
      return "UpToDate";
    case PreflightOutcome::Killed:
      return "Killed";
    case PreflightOutcome::NoHead:
      return "NoHead";
    case PreflightOutcome::TimedOut:
      return "TimedOut";
    case PreflightOutcome::Stalled:
      return "Stalled";
    case PreflightOutcome::Unreachable:
      return "Unreachable";
    case PreflightOutcome::Refused:
      return "Refused";
    case PreflightOutcome::Busy:
      return "Busy";
    case PreflightOutcome::Failed:
      return "Failed";
    case PreflightOutcome::Cancelled:
      return "Cancelled";
    case PreflightOutcome::HandedOver:
      return "HandedOver";
    case PreflightOutcome::InstalledElsewhere:
      return "InstalledElsewhere";
    case PreflightOutcome::NotApplied:
      return "NotApplied";
  }
  return "Unknown";
}

}  // namespace kova::core
