/*
 * Names the updater's enums for logs and supplies the default clock and random source. It also
 * filters progress so that the reports a run hands to the Progress callback never go backwards.
 */
#include "updater/hosts/updater_options.h"

#include <memory>

namespace kova::updater {

std::string_view NameOf(UpdateStage stage) {
  switch (stage) {
    case UpdateStage::Local:
      return "Local";
    case UpdateStage::Head:
      return "Head";
    case UpdateStage::Manifest:
      return "Manifest";
    case UpdateStage::Check:
      return "Check";
    case UpdateStage::Quarantine:
      return "Quarantine";
    case UpdateStage::Download:
      return "Download";
    case UpdateStage::Apply:
      return "Apply";
  }
  // Reached only for a value outside the enumerators, such as a cast integer.
  return "?";
}

std::string_view NameOf(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::UpToDate:
      return "UpToDate";
    case UpdateOutcome::Updated:
      return "Updated";
    case UpdateOutcome::Repaired:
      return "Repaired";
    case UpdateOutcome::Killed:
      return "Killed";
  }
  return "?";
}

std::string_view NameOf(PreInstallOutcome outcome) {
  switch (outcome) {
    case PreInstallOutcome::NothingNamed:
      return "NothingNamed";
    case PreInstallOutcome::Ignored:
      return "Ignored";
    case PreInstallOutcome::Refused:
      return "Refused";
    case PreInstallOutcome::Unreachable:
      return "Unreachable";
    case PreInstallOutcome::NoSpace:
      return "NoSpace";
    case PreInstallOutcome::Staged:
      return "Staged";
    case PreInstallOutcome::AlreadyStaged:
      return "AlreadyStaged";
  }
  return "?";
}

std::int64_t UpdaterOptions::DefaultClock() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The engine and its mutex are shared by every copy of the returned function, which is called from
// several threads. A bound of 0 or 1 gives 0 without drawing.
std::function<std::int64_t(std::int64_t)> UpdaterOptions::DefaultRandom() {
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  auto mu = std::make_shared<std::mutex>();
  return [engine, mu](std::int64_t bound) -> std::int64_t {
    if (bound <= 1) return 0;
    std::lock_guard lock(*mu);
    // Draws from 0 to bound-1 inclusive, so a bound of 5 gives 0 through 4.
    return std::uniform_int_distribution<std::int64_t>(0, bound - 1)(*engine);
  };
}

void Reporter::Report(UpdateStage stage, std::int32_t done, std::int32_t total,
                      std::int64_t fetched, std::int64_t bytes_done,
                      std::int64_t bytes_total) const {
  if (!progress_) return;
  const UpdateProgress report{stage, done, total, fetched, bytes_done, bytes_total};
  std::lock_guard lock(mu_);
  // A lower stage is dropped; within the same stage, a drop in done, bytes done or fetched also
  // drops the report, while the totals are not compared. For example, after (Download, done 3), a
  // report of (Download, done 2) is dropped but (Apply, done 0) passes.
  if (last_) {
    if (stage < last_->Stage) return;
    if (stage == last_->Stage &&
        (done < last_->Done || bytes_done < last_->BytesDone || fetched < last_->FetchedBytes)) {
      return;
    }
  }
  last_ = report;
  // The callback runs with the lock held, so reports reach it one at a time and in the order they
  // were checked.
  progress_(report);
}

}  // namespace kova::updater
