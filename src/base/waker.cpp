#include "base/waker.h"

namespace kova::detail {

void Waker::Wake(std::size_t cause) {
  std::lock_guard lock(mu_);
  if (!cause_) cause_ = cause;
  cv_.notify_all();
}

std::size_t Waker::Block(const CancelToken& token, std::optional<Duration> timeout,
                         TimerService* timers) {
  // Registered before waiting and released after: neither callback may outlive this call, and
  // both take mu_, so no lock is held while they are set up or torn down.
  CancelRegistration on_cancel = token.OnCancel([this] { Wake(kCancelled); });
  TimerHandle timer;
  if (timeout) timer = timers->Schedule(*timeout, [this] { Wake(kTimedOut); });
  std::size_t cause;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return cause_.has_value(); });
    cause = *cause_;
  }
  timer.Cancel();
  on_cancel.Unregister();
  return cause;
}

}  // namespace kova::detail
