// A value that is set once and waited for, alone or as the first of several.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/timer_service.h"

namespace kova {

class SignalBase;

namespace detail {
class Waker;
std::optional<std::size_t> WaitAnyImpl(const std::vector<const SignalBase*>& waited,
                                       const CancelToken& token, std::optional<Duration> timeout,
                                       TimerService* timers);
}  // namespace detail

// What a signal of any value type shares, so that WaitAny can mix them.
class SignalBase {
 public:
  SignalBase() = default;
  SignalBase(const SignalBase&) = delete;
  SignalBase& operator=(const SignalBase&) = delete;

  bool IsSet() const;

 protected:
  ~SignalBase() = default;
  // Runs `store` and wakes the waiters unless the signal is already set.
  template <typename Store>
  bool SetOnce(Store&& store) {
    std::lock_guard lock(mu_);
    if (set_) return false;
    store();
    set_ = true;
    WakeWaiters();
    return true;
  }

 private:
  friend std::optional<std::size_t> detail::WaitAnyImpl(const std::vector<const SignalBase*>&,
                                                        const CancelToken&, std::optional<Duration>,
                                                        TimerService*);
  void WakeWaiters();
  // False (and not attached) when already set.
  bool Attach(detail::Waker* waker, std::size_t index) const;
  void Detach(const detail::Waker* waker) const;

  mutable std::mutex mu_;
  bool set_ = false;
  mutable std::vector<std::pair<detail::Waker*, std::size_t>> waiters_;
};

// The index of the first of `waited` to be set (the lowest index among those already set).
// Throws OperationCancelled when `token` is cancelled first, or already is.
std::size_t WaitAny(const std::vector<const SignalBase*>& waited, const CancelToken& token);
// The same, or nothing once `timeout` has passed on the timer service's clock.
std::optional<std::size_t> WaitAny(const std::vector<const SignalBase*>& waited,
                                   const CancelToken& token, Duration timeout,
                                   TimerService& timers);

template <typename T>
class Signal final : public SignalBase {
 public:
  // Only the first value is kept: false when the signal was already set.
  bool Set(T value) {
    return SetOnce([&] { value_.emplace(std::move(value)); });
  }

  // The value; it never changes once set and lives as long as the signal.
  const T& Value() const {
    if (!IsSet()) throw InvalidOperationException("the signal is not set");
    return *value_;
  }

  const T& Wait(const CancelToken& token) const {
    WaitAny({this}, token);
    return *value_;
  }
  // False when `timeout` passed first.
  bool Wait(const CancelToken& token, Duration timeout, TimerService& timers) const {
    return WaitAny({this}, token, timeout, timers).has_value();
  }

 private:
  std::optional<T> value_;
};

}  // namespace kova
