// Runs callbacks at due times read from an injected clock: on one service thread over a real
// clock, or on the thread that advances a ManualClock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "base/clock.h"

namespace kova {

namespace detail {
class TimerQueue;
}

// Refers to one scheduled callback. Dropping the handle does not cancel the timer.
class TimerHandle {
 public:
  TimerHandle() = default;

  // True when the timer was removed before it ran. If its callback is running on another thread,
  // waits for it to return: afterwards the callback neither runs nor is running (a callback may
  // cancel its own timer without waiting). Do not hold a lock the callback takes while calling.
  bool Cancel();

 private:
  friend class TimerService;
  TimerHandle(std::weak_ptr<detail::TimerQueue> queue, std::uint64_t id)
      : queue_(std::move(queue)), id_(id) {}

  std::weak_ptr<detail::TimerQueue> queue_;
  std::uint64_t id_ = 0;
};

class TimerService {
 public:
  using Callback = std::function<void()>;

  // Over a ManualClock no thread is started: the clock's Advance runs the callbacks.
  explicit TimerService(Clock& clock = RealClock::Instance());
  // Drops pending timers, waits for a running callback and joins the service thread. Must not
  // run inside one of this service's callbacks.
  ~TimerService();
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  // Runs `callback` once `delay` has passed (at once, on the next turn, if it is not positive).
  // Callbacks must be short and must not throw; timers due at the same time run in the order
  // they were scheduled.
  TimerHandle Schedule(Duration delay, Callback callback);
  TimerHandle ScheduleAt(SteadyTime due, Callback callback);

  Clock& GetClock() const { return clock_; }
  std::size_t PendingCount() const;
  // For tests that drive a ManualClock while another thread arms a timer: waits (in real time,
  // at most `limit`) until at least `count` timers are pending.
  bool WaitForPending(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Likewise, until timers are pending and none is due before `due` (a timer re-armed to a new
  // end, and the one it replaced gone).
  bool WaitForPendingAt(SteadyTime due,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  Clock& clock_;
  std::shared_ptr<detail::TimerQueue> queue_;
  std::thread thread_;
};

}  // namespace kova
