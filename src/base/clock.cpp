/*
 * Implements the real clock on the standard system and steady clocks, and a manual clock whose two
 * times move forward together under Advance, or the wall time alone under SetUtc. Advance walks
 * steady time from one due time to the next across every bound Driven, running what is due at each
 * stop. mu_ guards the times and the bound list, while advance_mu_ lets only one Advance run at a
 * time.
 */
#include "base/clock.h"

#include "base/errors.h"

namespace kova {

std::int64_t ToUnixMillis(UtcTime time) {
  // duration_cast truncates toward zero, so any sub-millisecond part is dropped.
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

UtcTime FromUnixMillis(std::int64_t millis) {
  return UtcTime(std::chrono::duration_cast<UtcTime::duration>(std::chrono::milliseconds(millis)));
}

RealClock& RealClock::Instance() {
  static RealClock clock;
  return clock;
}

UtcTime RealClock::UtcNow() const { return std::chrono::system_clock::now(); }

SteadyTime RealClock::SteadyNow() const { return std::chrono::steady_clock::now(); }

namespace {
// 2024-01-01T00:00:00Z.
constexpr std::int64_t kDefaultStartUnixMillis = 1704067200000;
// Far from zero so that tests may subtract durations from "now" freely.
constexpr auto kSteadyStart = std::chrono::hours(24 * 365);
}  // namespace

ManualClock::ManualClock() : ManualClock(FromUnixMillis(kDefaultStartUnixMillis)) {}

ManualClock::ManualClock(UtcTime start) : steady_(SteadyTime(kSteadyStart)), utc_(start) {}

UtcTime ManualClock::UtcNow() const {
  std::lock_guard lock(mu_);
  return utc_;
}

SteadyTime ManualClock::SteadyNow() const {
  std::lock_guard lock(mu_);
  return steady_;
}

void ManualClock::SetUtc(UtcTime time) {
  std::lock_guard lock(mu_);
  utc_ = time;
}

void ManualClock::Bind(std::weak_ptr<Driven> driven) {
  std::lock_guard lock(mu_);
  // Expired entries are pruned on each bind, so destroyed queues do not pile up.
  std::erase_if(driven_, [](const auto& d) { return d.expired(); });
  driven_.push_back(std::move(driven));
}

void ManualClock::MoveTo(SteadyTime time) {
  std::lock_guard lock(mu_);
  // Never moves back: a target at or before the current time changes nothing.
  if (time <= steady_) return;
  // Wall time moves by the same amount, so any offset set by SetUtc is kept.
  utc_ += std::chrono::duration_cast<UtcTime::duration>(time - steady_);
  steady_ = time;
}

std::vector<std::shared_ptr<ManualClock::Driven>> ManualClock::LiveDriven() {
  std::lock_guard lock(mu_);
  // Strong references keep each queue alive while Advance calls into it, and those calls run
  // without mu_ held.
  std::vector<std::shared_ptr<Driven>> live;
  for (const auto& weak : driven_) {
    if (auto d = weak.lock()) live.push_back(std::move(d));
  }
  return live;
}

void ManualClock::Advance(Duration step) {
  if (step < Duration::zero()) {
    throw ArgumentOutOfRangeException("a manual clock cannot go back in time");
  }
  std::lock_guard advancing(advance_mu_);
  // Fixed once: timers that callbacks schedule fire only if they fall due at or before this
  // target.
  const SteadyTime target = SteadyNow() + step;
  // Step from one due time to the next, so that each callback sees its own due time and timers
  // scheduled by callbacks inside the window still fire in order.
  for (;;) {
    auto live = LiveDriven();
    std::optional<SteadyTime> next;
    for (const auto& d : live) {
      auto due = d->NextDue();
      // Picks the earliest due time within the window: with queues due at 3s and 1s and a target
      // of 5s, the first stop is at 1s.
      if (due && *due <= target && (!next || *due < *next)) next = due;
    }
    if (!next) break;
    MoveTo(*next);
    const SteadyTime now = SteadyNow();
    // After these run, the loop reads NextDue again, which picks up timers the callbacks
    // scheduled.
    for (const auto& d : live) d->RunDue(now);
  }
  // Lands on the target even when the last due time was earlier, or when nothing was due.
  MoveTo(target);
}

}  // namespace kova
