// Cooperative cancellation for blocking work: a CancelSource cancels, its CancelTokens observe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/timer_service.h"

namespace kova {

enum class CancelReason {
  kNone = 0,
  kCancelled = 1,  // the holder of the source, or a parent token, asked for it
  kDeadline = 2,   // the source's own CancelAfter deadline passed
};
std::string_view NameOf(CancelReason reason);

namespace detail {
class CancelState;
}

// Keeps a cancel callback registered; destroying it (or Unregister) removes the callback.
class [[nodiscard]] CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&& other) noexcept;
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  ~CancelRegistration() { Unregister(); }

  // Afterwards the callback will not run, and is not running on another thread (this waits for
  // it; from inside the callback itself it does not wait). Do not call while holding a lock the
  // callback takes.
  void Unregister();

 private:
  friend class CancelToken;
  CancelRegistration(std::shared_ptr<detail::CancelState> state, std::uint64_t id)
      : state_(std::move(state)), id_(id) {}

  std::shared_ptr<detail::CancelState> state_;
  std::uint64_t id_ = 0;
};

class CancelToken {
 public:
  // A token that is never cancelled.
  CancelToken() = default;
  static CancelToken None() { return {}; }

  bool IsCancelled() const { return Reason() != CancelReason::kNone; }
  CancelReason Reason() const;
  // Throws OperationCancelled once cancelled.
  void ThrowIfCancelled() const;

  // Runs `callback` once, on the cancelling thread, when the token is cancelled; at once on this
  // thread if it already is. The reason is set before callbacks run. Callbacks must not throw.
  CancelRegistration OnCancel(std::function<void()> callback) const;

 private:
  friend class CancelSource;
  explicit CancelToken(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::CancelState> state_;
};

class CancelSource {
 public:
  CancelSource();
  // `timers` drives CancelAfter and must outlive the source.
  explicit CancelSource(TimerService& timers);
  // Linked: cancelled (with kCancelled) as soon as any parent is. From the holder's view a
  // parent's cancel is the caller's, whatever the parent's own reason; the parent keeps that.
  explicit CancelSource(const std::vector<CancelToken>& parents);
  CancelSource(TimerService& timers, const std::vector<CancelToken>& parents);
  // Disarms the deadline and unlinks from the parents; does not cancel the tokens.
  ~CancelSource();
  CancelSource(const CancelSource&) = delete;
  CancelSource& operator=(const CancelSource&) = delete;

  CancelToken Token() const { return CancelToken(state_); }
  bool IsCancelled() const { return Token().IsCancelled(); }
  CancelReason Reason() const { return Token().Reason(); }

  // Cancels with kCancelled; the first reason wins. Callbacks run on this thread before it
  // returns. False when the source was already cancelled.
  bool Cancel();
  // Cancels with kDeadline once `delay` has passed on the timer service's clock (at once if it
  // is not positive). A later call replaces the earlier deadline. Throws
  // InvalidOperationException when the source has no timer service.
  void CancelAfter(Duration delay);

 private:
  void Disarm();
  void Replace(TimerHandle deadline);

  std::shared_ptr<detail::CancelState> state_;
  TimerService* timers_ = nullptr;
  std::vector<CancelRegistration> links_;
  std::mutex deadline_mu_;
  TimerHandle deadline_;
};

}  // namespace kova
