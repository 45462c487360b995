// The start-time self-update preflight: behind the updater window, once per process, it asks the
// signed head whether the service is killed, checks for a newer launcher and downloads it, and
// has the start-time step swap it in (which usually ends this process). A watchdog keeps the
// window from hanging: nothing may take longer than the head wait before the download starts,
// and a running download must keep moving. Every path ends in a PreflightResult and a log line.
//
//   SelfUpdatePreflight preflight(staged, head_check, installed, runner, step, state, log, pack);
//   PreflightResult result = preflight.RunAsync(on_progress, window_token);  // blocks
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/launcher_log.h"
#include "base/timer_service.h"
#include "core/self_update_service.h"
#include "updater/hosts/updater_options.h"
#include "updater/selfupdate/self_update_applier.h"

namespace kova::core {

// What the updater window shows: 0 asking the head, 1 downloading (with the bytes), 2 applying,
// 3 waiting for another launcher.
struct PreflightProgress {
  int stage = 0;
  std::int64_t done = 0;
  std::int64_t total = 0;
  bool operator==(const PreflightProgress&) const = default;
};

// The preflight's limits; tests shorten none of them, they drive a manual clock instead.
struct PreflightTiming {
  Duration head_wait = std::chrono::seconds(10);
  Duration stall_window = std::chrono::seconds(15);
  std::int64_t stall_min_bytes = 65'536;
  Duration lock_wait = std::chrono::seconds(135);
  Duration lock_poll = std::chrono::milliseconds(500);
  Duration tick = std::chrono::milliseconds(250);
};

class SelfUpdatePreflight {
 public:
  using Path = std::filesystem::path;
  // The head check (the head watcher's, with its short head grace); cancelled through the token.
  using HeadCheckFn = std::function<updater::HeadCheck(const CancelToken&)>;
  // The start-time step: its decision, or none when it failed.
  using StartStep = std::function<std::optional<StartDecision>()>;
  using OnProgress = std::function<void(const PreflightProgress&)>;

  static constexpr std::int64_t kExeHashCap = 536'870'912;  // 512 MiB

  SelfUpdatePreflight(bool staged_waiting, HeadCheckFn head_check,
                      std::function<bool()> release_installed, ISelfUpdateService& service,
                      StartStep start_step, Path state_folder, LauncherLog& log,
                      std::optional<Path> pack, TimerService& timers,
                      PreflightTiming timing = PreflightTiming());

  // Runs once; a later call returns the same result. A call while the first runs throws
  // InvalidOperationException "the preflight runs once per process".
  PreflightResult RunAsync(const OnProgress& progress, const CancelToken& token);
  // The result for an exception that escaped RunAsync; stored as the final result.
  PreflightResult Failed(const std::exception& e);
  std::optional<PreflightResult> Result() const;

  // A staged launcher release waits to be applied by this process.
  static bool StagedWaiting(const updater::SelfUpdateApplyOptions& options);
  // A staged launcher waits, or the start-time step ran and had nothing to do.
  static bool ShouldRun(const std::optional<StartDecision>& decision, bool staged_waiting);
  // False only after a preflight that found the kill switch.
  static bool BackgroundCheckWanted(const std::optional<PreflightResult>& result);
  static bool BackgroundCheckWanted(const SelfUpdatePreflight* preflight);

 private:
  struct Run;
  PreflightResult RunOnce(const OnProgress& progress, const CancelToken& token);
  PreflightResult Decide(Run& run, const OnProgress& progress, const CancelToken& token);
  PreflightResult Apply(Run& run, const OnProgress& progress, const CancelToken& token,
                        std::int64_t version, const std::string& note);
  PreflightResult End(PreflightOutcome outcome, std::string message,
                      std::optional<StartDecision> decision = std::nullopt);
  void Tick(Run& run);
  void Cut(Run& run, PreflightOutcome outcome);
  std::int64_t StagedVersion() const;
  std::string Seconds(Duration span) const;

  const bool staged_waiting_;
  HeadCheckFn head_check_;
  std::function<bool()> release_installed_;
  ISelfUpdateService& service_;
  StartStep start_step_;
  const Path state_folder_;
  LauncherLog& log_;
  const std::optional<Path> pack_;
  TimerService& timers_;
  const PreflightTiming timing_;

  std::atomic<bool> started_{false};
  mutable std::mutex result_mu_;
  std::optional<PreflightResult> result_;
};

}  // namespace kova::core
