// The start-time self-update preflight's decisions that the start-up needs before the windows
// exist: whether a staged launcher waits, whether the preflight runs, and whether the main
// window then gets the background self-update check.
#pragma once

#include <optional>

#include "core/self_update_service.h"
#include "updater/selfupdate/self_update_applier.h"

namespace kova::core {

class SelfUpdatePreflight {
 public:
  static constexpr std::int64_t kExeHashCap = 536'870'912;  // 512 MiB

  // A staged launcher release waits to be applied by this process.
  static bool StagedWaiting(const updater::SelfUpdateApplyOptions& options);
  // A staged launcher waits, or the start-time step ran and had nothing to do.
  static bool ShouldRun(const std::optional<StartDecision>& decision, bool staged_waiting);
  // False only after a preflight that found the kill switch.
  static bool BackgroundCheckWanted(const std::optional<PreflightResult>& result);
};

}  // namespace kova::core
