#include "base/task.h"

#include <atomic>

namespace kova {
namespace {

enum class DelayEnd { kWaiting = 0, kElapsed = 1, kCancelled = 2 };

// Shared by the awaiting frame and the timer and cancel callbacks; the callbacks hold it weakly,
// so it goes with the frame and takes the timer and the registration with it.
struct DelayState {
  ~DelayState() {
    std::lock_guard lock(mu);
    timer.Cancel();
    cancel.Unregister();
  }

  // The first end wins; the coroutine is posted, never run inside the timer or the cancel.
  void End(DelayEnd how) {
    DelayEnd expected = DelayEnd::kWaiting;
    if (!end.compare_exchange_strong(expected, how)) return;
    if (dispatcher != nullptr) {
      dispatcher->Post([h = handle] { h.resume(); });
    } else {
      handle.resume();
    }
  }

  std::atomic<DelayEnd> end{DelayEnd::kWaiting};
  Dispatcher* dispatcher = nullptr;
  std::coroutine_handle<> handle;
  std::mutex mu;
  TimerHandle timer;
  CancelRegistration cancel;
};

class DelayAwaiter {
 public:
  DelayAwaiter(TimerService& timers, Duration delay, CancelToken token)
      : timers_(timers), delay_(delay), token_(std::move(token)) {}

  bool await_ready() const { return token_.IsCancelled(); }
  void await_suspend(std::coroutine_handle<> handle) {
    // Once a callback is armed the frame may resume and go at any moment: from then on only
    // locals are touched.
    std::shared_ptr<DelayState> state = state_;
    state->dispatcher = Dispatcher::Current();
    state->handle = handle;
    CancelToken token = token_;
    std::weak_ptr<DelayState> weak = state;
    TimerHandle timer = timers_.Schedule(delay_, [weak] {
      if (auto alive = weak.lock()) alive->End(DelayEnd::kElapsed);
    });
    {
      std::lock_guard lock(state->mu);
      state->timer = timer;
    }
    CancelRegistration cancel = token.OnCancel([weak] {
      if (auto alive = weak.lock()) alive->End(DelayEnd::kCancelled);
    });
    std::lock_guard lock(state->mu);
    state->cancel = std::move(cancel);
  }
  void await_resume() const {
    if (token_.IsCancelled() && state_->end != DelayEnd::kElapsed) throw OperationCancelled();
  }

 private:
  TimerService& timers_;
  Duration delay_;
  CancelToken token_;
  std::shared_ptr<DelayState> state_ = std::make_shared<DelayState>();
};

Task<void> DelayOn(TimerService* timers, Duration delay, CancelToken token) {
  co_await DelayAwaiter(*timers, delay, std::move(token));
}

}  // namespace

Task<void> Delay(TimerService& timers, Duration delay, CancelToken token) {
  return DelayOn(&timers, delay, std::move(token));
}

Task<void> CompletedTask() {
  TaskCompletion<void> completion;
  completion.SetResult();
  return completion.GetTask();
}

}  // namespace kova
