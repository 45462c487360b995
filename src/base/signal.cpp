/*
 * Implements one-shot signals and waiting on several at once. Each signal keeps a list of (waker,
 * index) pairs under its own mutex. WaitAnyImpl attaches one stack Waker to every signal in order,
 * blocks, then detaches from all of them before returning, so a signal set later never reaches a
 * gone waker. Setting a signal wakes each attached waker with its index and empties the list.
 */
#include "base/signal.h"

#include <algorithm>

#include "base/waker.h"

namespace kova {

bool SignalBase::IsSet() const {
  std::lock_guard lock(mu_);
  return set_;
}

// Runs under mu_, so a waiter that has detached is never touched again.
void SignalBase::WakeWaiters() {
  for (const auto& [waker, index] : waiters_) waker->Wake(index);
  waiters_.clear();
}

bool SignalBase::Attach(detail::Waker* waker, std::size_t index) const {
  std::lock_guard lock(mu_);
  if (set_) return false;
  waiters_.emplace_back(waker, index);
  return true;
}

void SignalBase::Detach(const detail::Waker* waker) const {
  std::lock_guard lock(mu_);
  std::erase_if(waiters_, [&](const auto& w) { return w.first == waker; });
}

namespace detail {

std::optional<std::size_t> WaitAnyImpl(const std::vector<const SignalBase*>& signals,
                                       const CancelToken& token, std::optional<Duration> timeout,
                                       TimerService* timers) {
  token.ThrowIfCancelled();
  detail::Waker waker;
  std::size_t attached = 0;
  auto detach = [&] {
    for (std::size_t i = 0; i < attached; ++i) signals[i]->Detach(&waker);
  };
  // Attach fails on an already-set signal, so the scan returns the lowest set index; with b and c
  // set among {a, b, c}, it stops at 1 after attaching only to a.
  for (; attached < signals.size(); ++attached) {
    if (!signals[attached]->Attach(&waker, attached)) {
      detach();
      return attached;
    }
  }
  // A zero or negative timeout only polls: nothing set means a timeout, without blocking.
  if (timeout && *timeout <= Duration::zero()) {
    detach();
    return std::nullopt;
  }
  const std::size_t cause = waker.Block(token, timeout, timers);
  detach();
  if (cause == detail::Waker::kCancelled) throw OperationCancelled();
  if (cause == detail::Waker::kTimedOut) return std::nullopt;
  return cause;
}

}  // namespace detail

std::size_t WaitAny(const std::vector<const SignalBase*>& signals, const CancelToken& token) {
  return *detail::WaitAnyImpl(signals, token, std::nullopt, nullptr);
}

std::optional<std::size_t> WaitAny(const std::vector<const SignalBase*>& signals,
                                   const CancelToken& token, Duration timeout,
                                   TimerService& timers) {
  return detail::WaitAnyImpl(signals, token, timeout, &timers);
}

}  // namespace kova
