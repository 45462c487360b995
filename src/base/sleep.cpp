/*
 * Blocks on a Waker for the delay; cancellation throws, and any other wake result just returns.
 */
#include "base/sleep.h"

#include "base/errors.h"
#include "base/waker.h"

namespace kova {

void Sleep(Duration delay, const CancelToken& token, TimerService& timers) {
  token.ThrowIfCancelled();
  if (delay <= Duration::zero()) return;
  detail::Waker waker;
  if (waker.Block(token, delay, &timers) == detail::Waker::kCancelled) throw OperationCancelled();
}

}  // namespace kova
