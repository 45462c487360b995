#include "core/self_update_preflight.h"

#include "base/errors.h"
#include "base/files.h"
#include "base/path_text.h"
#include "base/sleep.h"
#include "updater/documents/launcher_pointer.h"
#include "updater/selfupdate/self_updater.h"
#include "updater/state/self_update_state.h"

namespace kova::core {

// The state of one run, shared with the watchdog's timer callbacks.
struct SelfUpdatePreflight::Run {
  explicit Run(const CancelToken& caller) : cut_source(std::vector<CancelToken>{caller}) {}

  SteadyTime start;
  std::atomic<std::int64_t> received{0};
  std::atomic<bool> downloading{false};
  std::atomic<int> cut{-1};  // a PreflightOutcome once cut
  std::atomic<bool> done{false};
  CancelSource cut_source;

  std::mutex mu;  // the samples and the watchdog's timer
  std::deque<std::pair<SteadyTime, std::int64_t>> samples;
  TimerHandle tick;
  bool stopped = false;
};

SelfUpdatePreflight::SelfUpdatePreflight(bool staged_waiting, HeadCheckFn head_check,
                                         std::function<bool()> release_installed,
                                         ISelfUpdateService& service, StartStep start_step,
                                         Path state_folder, LauncherLog& log,
                                         std::optional<Path> pack, TimerService& timers,
                                         PreflightTiming timing)
    : staged_waiting_(staged_waiting),
      head_check_(std::move(head_check)),
      release_installed_(std::move(release_installed)),
      service_(service),
      start_step_(std::move(start_step)),
      state_folder_(std::move(state_folder)),
      log_(log),
      pack_(std::move(pack)),
      timers_(timers),
      timing_(timing) {}

std::optional<PreflightResult> SelfUpdatePreflight::Result() const {
  std::lock_guard lock(result_mu_);
  return result_;
}

std::string SelfUpdatePreflight::Seconds(Duration span) const {
  const auto tenths =
      (std::chrono::duration_cast<std::chrono::milliseconds>(span).count() + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

PreflightResult SelfUpdatePreflight::End(PreflightOutcome outcome, std::string message,
                                         std::optional<StartDecision> decision) {
  log_.Write("self-update",
             "preflight " + std::string(NameOf(outcome)) + (message.empty() ? "" : ": " + message));
  return PreflightResult{outcome, std::move(decision), std::move(message)};
}

PreflightResult SelfUpdatePreflight::Failed(const std::exception& e) {
  const PreflightResult result = End(PreflightOutcome::Failed, DescribeException(e));
  std::lock_guard lock(result_mu_);
  result_ = result;
  return result;
}

PreflightResult SelfUpdatePreflight::RunAsync(const OnProgress& progress,
                                              const CancelToken& token) {
  if (auto stored = Result()) return *stored;
  if (started_.exchange(true)) {
    throw InvalidOperationException("the preflight runs once per process");
  }
  PreflightResult result;
  try {
    result = RunOnce(progress, token);
  } catch (const std::exception& e) {
    result = End(PreflightOutcome::Failed, DescribeException(e));
  }
  log_.Write("stage", "self-update preflight end (" + std::string(NameOf(result.outcome)) + ")");
  std::lock_guard lock(result_mu_);
  result_ = result;
  return result;
}

void SelfUpdatePreflight::Cut(Run& run, PreflightOutcome outcome) {
  if (run.done) return;
  int none = -1;
  if (!run.cut.compare_exchange_strong(none, static_cast<int>(outcome))) return;
  log_.Write("self-update", "preflight watchdog: " + std::string(NameOf(outcome)) + " after " +
                                Seconds(timers_.GetClock().SteadyNow() - run.start));
  run.cut_source.Cancel();
}

void SelfUpdatePreflight::Tick(Run& run) {
  if (run.done || run.cut_source.IsCancelled()) return;
  const SteadyTime now = timers_.GetClock().SteadyNow();
  const bool downloading = run.downloading;
  const std::int64_t received = run.received;
  if (!downloading && now - run.start >= timing_.head_wait) {
    Cut(run, PreflightOutcome::TimedOut);
    return;
  }
  if (downloading) {
    bool stalled = false;
    {
      std::lock_guard lock(run.mu);
      run.samples.emplace_back(now, received);
      // The latest sample at or before the start of the window; older ones are not needed.
      const SteadyTime since = now - timing_.stall_window;
      while (run.samples.size() > 1 && run.samples[1].first <= since) run.samples.pop_front();
      if (run.samples.front().first <= since) {
        stalled = received - run.samples.front().second < timing_.stall_min_bytes;
      }
    }
    if (stalled) {
      Cut(run, PreflightOutcome::Stalled);
      return;
    }
  }
}

PreflightResult SelfUpdatePreflight::RunOnce(const OnProgress& progress, const CancelToken& token) {
  auto run = std::make_shared<Run>(token);
  run->start = timers_.GetClock().SteadyNow();
  log_.Write("stage", std::string("self-update preflight start") +
                          (staged_waiting_ ? " (a staged launcher waits)" : ""));
  // The watchdog: one tick at a time, each scheduling the next until the run is done.
  std::function<void()> tick;
  auto arm = [this, run](std::function<void()> next) {
    std::lock_guard lock(run->mu);
    if (!run->stopped) run->tick = timers_.Schedule(timing_.tick, std::move(next));
  };
  std::weak_ptr<Run> weak = run;
  std::function<void()> on_tick;
  on_tick = [this, weak, &on_tick, arm]() {
    const auto live = weak.lock();
    if (!live) return;
    Tick(*live);
    if (!live->done && !live->cut_source.IsCancelled()) arm(on_tick);
  };
  arm(on_tick);
  auto stop = [&run] {
    run->done = true;
    run->cut_source.Cancel();
    TimerHandle last;
    {
      std::lock_guard lock(run->mu);
      run->stopped = true;
      last = run->tick;
    }
    last.Cancel();  // waits for a tick that is running
  };
  try {
    PreflightResult result = Decide(*run, progress, token);
    stop();
    return result;
  } catch (...) {
    stop();
    throw;
  }
}

std::int64_t SelfUpdatePreflight::StagedVersion() const {
  try {
    updater::SelfUpdateState state(state_folder_);
    const auto staged = state.ReadStagedPointer();
    if (!staged) return 0;
    return updater::KovaPointer::Parse(staged->body).Version();
  } catch (const Exception&) {
    return 0;
  }
}

PreflightResult SelfUpdatePreflight::Decide(Run& run, const OnProgress& progress,
                                            const CancelToken& token) {
  if (progress) progress({0, 0, 0});
  std::optional<updater::HeadCheck> head;
  try {
    head = head_check_(run.cut_source.Token());
  } catch (const OperationCancelled&) {
    // No head.
  }
  if (token.IsCancelled()) {
    return End(PreflightOutcome::Cancelled,
               "the updater window was closed while it asked for the head");
  }
  const bool valid = head && head->Head().has_value();
  if (valid && head->Head()->Kill()) {
    return End(PreflightOutcome::Killed,
               "the head carries the kill switch; nothing fetched or written");
  }
  const bool head_cut = run.cut_source.IsCancelled();
  if (staged_waiting_) {
    return Apply(run, progress, token, StagedVersion(),
                 std::string("staged by an earlier session") +
                     (head_cut ? "; the head did not answer in time" : ""));
  }
  if (head_cut) {
    const int cut = run.cut;
    return End(cut < 0 ? PreflightOutcome::TimedOut : static_cast<PreflightOutcome>(cut),
               "no head within " + Seconds(timing_.head_wait));
  }
  if (!valid && !release_installed_()) {
    std::string message = "no valid head and no release installed";
    if (head && head->Problem()) message += ": " + *head->Problem();
    return End(PreflightOutcome::NoHead, message);
  }
  SelfUpdateCheck check;
  try {
    check =
        service_.CheckAsync(run.cut_source.Token(), [&run, &progress](const SelfUpdateProgress& p) {
          run.received = p.received;
          if (p.total > 0) run.downloading = true;
          if (progress) progress({1, p.done, p.total});
        });
  } catch (const OperationCancelled&) {
    if (token.IsCancelled())
      return End(PreflightOutcome::Cancelled, "the updater window was closed");
    const int cut = run.cut;
    if (cut >= 0) {
      return End(static_cast<PreflightOutcome>(cut),
                 run.downloading ? "the download was cut"
                                 : "no answer within " + Seconds(timing_.head_wait));
    }
    return End(PreflightOutcome::Failed, "cancelled, not by the window or the watchdog");
  } catch (const std::exception& e) {
    return End(PreflightOutcome::Failed, DescribeException(e));
  }
  auto from = [&check] {
    if (check.source.empty()) return check.message;
    return "from " + check.source + (check.message.empty() ? "" : ": " + check.message);
  };
  switch (check.outcome) {
    case SelfUpdateOutcome::UpToDate:
      return End(PreflightOutcome::UpToDate, "");
    case SelfUpdateOutcome::Staged:
    case SelfUpdateOutcome::AlreadyStaged: {
      const std::int64_t version = check.pointer ? check.pointer->Version() : 0;
      log_.Write("self-update", "preflight " + std::string(updater::NameOf(check.outcome)) +
                                    " version " + std::to_string(version) + " from " +
                                    check.source);
      if (token.IsCancelled()) {
        return End(PreflightOutcome::Cancelled, "the updater window was closed once version " +
                                                    std::to_string(version) + " was staged");
      }
      return Apply(run, progress, token, version, "staged now");
    }
    case SelfUpdateOutcome::Refused:
      return End(PreflightOutcome::Refused, from());
    case SelfUpdateOutcome::Unreachable:
      return End(PreflightOutcome::Unreachable, from());
    case SelfUpdateOutcome::Busy:
      return End(PreflightOutcome::Busy, from());
  }
  return End(PreflightOutcome::Failed, "an unknown check outcome");
}

PreflightResult SelfUpdatePreflight::Apply(Run& run, const OnProgress& progress,
                                           const CancelToken& token, std::int64_t version,
                                           const std::string& note) {
  run.done = true;  // the watchdog cuts no more: the start step is never cancelled by it
  if (progress) progress({2, 0, 0});
  log_.Write("self-update", "preflight apply: " + note);
  const std::optional<StartDecision> decision = start_step_();
  if (!decision) return End(PreflightOutcome::Failed, "the start-time step failed");
  const std::string told =
      std::string(updater::NameOf(decision->outcome)) + " " + decision->message;
  if (decision->must_exit) {
    if (pack_) {
      log_.Write("pack",
                 "not used: the launcher restarted for its own update; start it again with the "
                 "zip to use " +
                     Utf8Of(*pack_));
    }
    return End(PreflightOutcome::HandedOver, told, decision);
  }
  if (decision->outcome != updater::StartOutcome::Watched) {
    return End(PreflightOutcome::NotApplied, told, decision);
  }
  // Another launcher holds the self-update lock: wait for it, within limits.
  if (progress) progress({3, 0, 0});
  updater::SelfUpdateState state(state_folder_);
  const Clock& clock = timers_.GetClock();
  const SteadyTime begin = clock.SteadyNow();
  for (;;) {
    if (clock.SteadyNow() - begin >= timing_.lock_wait) {
      log_.Write("self-update", "preflight: another launcher still holds the lock after " +
                                    Seconds(timing_.lock_wait));
      break;
    }
    if (state.TryLock()) break;  // free: released at once
    try {
      Sleep(timing_.lock_poll, token, timers_);
    } catch (const OperationCancelled&) {
      return End(PreflightOutcome::Cancelled,
                 "the updater window was closed while another launcher held the lock; version " +
                     std::to_string(version) + " is left to it",
                 decision);
    }
  }
  if (version != 0 && state.HasMarker(version)) {
    return End(PreflightOutcome::InstalledElsewhere,
               "version " + std::to_string(version) + " started from another launcher", decision);
  }
  return End(
      PreflightOutcome::NotApplied,
      "another launcher held the lock; version " + std::to_string(version) + " has not started",
      decision);
}

bool SelfUpdatePreflight::StagedWaiting(const updater::SelfUpdateApplyOptions& options) {
  try {
    // Looked at first: the state object would create the folder.
    const auto folder =
        files::StatNoFollow(std::filesystem::absolute(options.per_user_dir) / "self-update");
    if (!folder || folder->type != files::EntryType::kDirectory) return false;
    updater::SelfUpdateState state(options.per_user_dir);
    if (!state.ReadStagedPointer()) return false;
    if (state.TrialIsDamaged()) return true;
    const std::optional<updater::SelfUpdateTrial> trial = state.LoadTrial();
    if (!trial) return true;
    if (trial->version == options.running_version) return false;  // this process is on trial
    try {
      const std::string hash = updater::SelfUpdater::HashFile(options.current_exe, kExeHashCap);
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
  return !(result && result->outcome == PreflightOutcome::Killed);
}

bool SelfUpdatePreflight::BackgroundCheckWanted(const SelfUpdatePreflight* preflight) {
  return BackgroundCheckWanted(preflight != nullptr ? preflight->Result() : std::nullopt);
}

}  // namespace kova::core
