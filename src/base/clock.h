// Wall and monotonic time behind one injectable interface, so that every time limit can be
// driven by hand in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kova {

using Duration = std::chrono::steady_clock::duration;
using SteadyTime = std::chrono::steady_clock::time_point;
using UtcTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall time in UTC; may jump when the system clock is set.
  virtual UtcTime UtcNow() const = 0;
  // Monotonic time for deadlines and delays.
  virtual SteadyTime SteadyNow() const = 0;
};

// Milliseconds since 1970-01-01T00:00:00Z (negative before it).
std::int64_t ToUnixMillis(UtcTime time);
UtcTime FromUnixMillis(std::int64_t millis);

class RealClock final : public Clock {
 public:
  // The process-wide instance; the clock has no state, so sharing it is free.
  static RealClock& Instance();
  UtcTime UtcNow() const override;
  SteadyTime SteadyNow() const override;
};

// A clock that moves only when told to. Advancing it runs the due timers of every
// TimerService bound to it, on the advancing thread, in due order, each with the clock set to
// its due time: a 5-minute wait runs in microseconds and always the same way.
class ManualClock final : public Clock {
 public:
  // What the clock drives as it advances (a TimerService's queue).
  class Driven {
   public:
    virtual ~Driven() = default;
    virtual std::optional<SteadyTime> NextDue() = 0;
    // Runs every timer due at or before `now`.
    virtual void RunDue(SteadyTime now) = 0;
  };

  // Starts at 2024-01-01T00:00:00Z.
  ManualClock();
  explicit ManualClock(UtcTime start);

  UtcTime UtcNow() const override;
  SteadyTime SteadyNow() const override;

  // Moves both times forward by `step` (>= 0), firing timers that fall due on the way.
  // Advance(0) fires the timers that are already due. Not to be called from a timer callback.
  void Advance(Duration step);
  // Sets the wall time alone, as a user changing the system clock would; fires nothing.
  void SetUtc(UtcTime time);

  // Used by TimerService; the clock keeps only a weak reference.
  void Bind(std::weak_ptr<Driven> driven);

 private:
  void MoveTo(SteadyTime time);
  std::vector<std::shared_ptr<Driven>> LiveDriven();

  mutable std::mutex mu_;
  SteadyTime steady_;
  UtcTime utc_;
  std::vector<std::weak_ptr<Driven>> driven_;
  std::mutex advance_mu_;  // one Advance at a time
};

}  // namespace kova
