// The blocking core shared by Sleep and the signal waits: one waiting thread, woken by whichever
// comes first of a signal, its token's cancel or a time-out on a timer service.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/timer_service.h"

namespace kova::detail {

class Waker {
 public:
  static constexpr std::size_t kCancelled = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t kTimedOut = kCancelled - 1;

  // Records `cause` (a signal's index, kCancelled or kTimedOut) unless an earlier one was.
  void Wake(std::size_t cause);

  // Blocks until the first cause. Without `timeout` it only ends by Wake or the token.
  std::size_t Block(const CancelToken& token, std::optional<Duration> timeout,
                    TimerService* timers);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::size_t> cause_;
};

}  // namespace kova::detail
