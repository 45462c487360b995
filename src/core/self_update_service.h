// The launcher's self-update check as a service: the main window's background check and the
// start-time preflight run it through this interface. It blocks: callers run it on a worker
// thread (the view model awaits it on the pool) and cancel it through the token.
//
//   SelfUpdateRunner runner(options);
//   SelfUpdateCheck check = runner.CheckAsync(token, [](const SelfUpdateProgress& p) { ... });
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "updater/selfupdate/self_update_applier.h"
#include "updater/selfupdate/self_updater.h"

namespace kova::core {

using updater::SelfUpdateCheck;
using updater::SelfUpdateOptions;
using updater::SelfUpdateOutcome;
using updater::SelfUpdateProgress;
using updater::StartDecision;

class ISelfUpdateService {
 public:
  using Progress = std::function<void(const SelfUpdateProgress&)>;

  virtual ~ISelfUpdateService() = default;

  // The self-update check and download. Throws OperationCancelled when the token is cancelled;
  // the check's other ends are results.
  virtual SelfUpdateCheck CheckAsync(const CancelToken& token) = 0;
  // The same, telling `progress` (on the downloading thread) how the download goes.
  virtual SelfUpdateCheck CheckAsync(const CancelToken& token, Progress progress) = 0;
};

// Runs the check with the options given at construction.
class SelfUpdateRunner final : public ISelfUpdateService {
 public:
  explicit SelfUpdateRunner(SelfUpdateOptions options) : options_(std::move(options)) {}

  SelfUpdateCheck CheckAsync(const CancelToken& token) override;
  SelfUpdateCheck CheckAsync(const CancelToken& token, Progress progress) override;

  const SelfUpdateOptions& Options() const { return options_; }

 private:
  SelfUpdateOptions options_;
};

// How the start-time preflight ended; the names appear in log lines.
enum class PreflightOutcome {
  UpToDate = 0,
  Killed = 1,
  NoHead = 2,
  TimedOut = 3,
  Stalled = 4,
  Unreachable = 5,
  Refused = 6,
  Busy = 7,
  Failed = 8,
  Cancelled = 9,
  HandedOver = 10,
  InstalledElsewhere = 11,
  NotApplied = 12,
};
std::string_view NameOf(PreflightOutcome outcome);

struct PreflightResult {
  PreflightOutcome outcome = PreflightOutcome::UpToDate;
  std::optional<StartDecision> decision;  // of the start-time step, when it ran
  std::string message;

  // The launcher closes instead of opening the main window.
  bool Exit() const {
    return outcome == PreflightOutcome::Cancelled || outcome == PreflightOutcome::HandedOver ||
           outcome == PreflightOutcome::InstalledElsewhere;
  }
};

}  // namespace kova::core
