// Task<T>: the view model's asynchronous operations as C++20 coroutines.
//
// A task starts at once (eager) and runs until its first suspension on the calling thread. An
// awaiting coroutine resumes through the dispatcher that was current when it suspended (the UI
// thread), so code between two co_awaits always runs there. Exceptions, OperationCancelled
// among them, travel to whoever awaits the task.
//
// House rules, because some compilers mishandle the other forms: no capturing coroutine lambdas,
// coroutine parameters by value (objects that outlive the task by pointer), and no co_await inside
// ?: or initializer lists.
#pragma once

#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/dispatcher.h"
#include "base/errors.h"
#include "base/thread_pool.h"
#include "base/timer_service.h"

namespace kova {

template <typename T = void>
class Task;

namespace detail {

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Resumes `handle` through `dispatcher`: inline when there is none or when it is the calling
// thread's own, else posted to it.
inline void ResumeOn(Dispatcher* dispatcher, std::coroutine_handle<> handle) {
  if (dispatcher == nullptr || dispatcher == Dispatcher::Current()) {
    handle.resume();
  } else {
    dispatcher->Post([handle] { handle.resume(); });
  }
}

// The outcome of a task, shared by every copy of it and by its producer.
template <typename T>
class TaskState {
 public:
  // Stores the outcome and runs the waiting callbacks on this thread; false when the task had
  // finished already.
  bool SetValue(Stored<T> value) {
    return Finish([&] { value_.emplace(std::move(value)); });
  }
  bool SetException(std::exception_ptr error) {
    return Finish([&] { error_ = std::move(error); });
  }

  // Registers `callback` to run once on the finishing thread; false (and not registered) when
  // the task has finished already.
  bool AddCallback(std::function<void()> callback) {
    std::lock_guard lock(mu_);
    if (done_) return false;
    callbacks_.push_back(std::move(callback));
    return true;
  }
  // Runs `callback` when the task finishes: at once on this thread when it has.
  void OnDone(std::function<void()> callback) {
    if (!AddCallback(callback)) callback();
  }

  bool IsDone() const {
    std::lock_guard lock(mu_);
    return done_;
  }
  // Only once done: the exception the task ended with, or null.
  std::exception_ptr Error() const {
    std::lock_guard lock(mu_);
    return error_;
  }
  // Only once done: the value, or the task's exception thrown.
  Stored<T>& Value() {
    std::lock_guard lock(mu_);
    if (!done_) throw InvalidOperationException("The task has not finished yet.");
    if (error_) std::rethrow_exception(error_);
    return *value_;
  }

 private:
  template <typename Store>
  bool Finish(Store store) {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mu_);
      if (done_) return false;
      store();
      done_ = true;
      callbacks.swap(callbacks_);
    }
    for (auto& callback : callbacks) callback();
    return true;
  }

  mutable std::mutex mu_;
  bool done_ = false;
  std::optional<Stored<T>> value_;
  std::exception_ptr error_;
  std::vector<std::function<void()>> callbacks_;
};

template <typename T, bool kMove>
class TaskAwaiter {
 public:
  explicit TaskAwaiter(std::shared_ptr<TaskState<T>> state) : state_(std::move(state)) {}
  bool await_ready() const { return state_->IsDone(); }
  bool await_suspend(std::coroutine_handle<> handle) {
    Dispatcher* dispatcher = Dispatcher::Current();
    return state_->AddCallback([dispatcher, handle] { ResumeOn(dispatcher, handle); });
  }
  T await_resume() {
    if constexpr (std::is_void_v<T>) {
      state_->Value();
    } else if constexpr (kMove) {
      return std::move(state_->Value());
    } else {
      return state_->Value();
    }
  }

 private:
  std::shared_ptr<TaskState<T>> state_;
};

template <typename T>
class TaskPromise;

template <typename T>
class PromiseBase {
 public:
  // Hands the outcome to the shared state only after the frame is gone, so that a continuation
  // never runs beside the frame's destruction.
  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<TaskPromise<T>> handle) noexcept {
      PromiseBase& promise = handle.promise();
      std::shared_ptr<TaskState<T>> state = std::move(promise.state_);
      std::exception_ptr error = std::move(promise.error_);
      std::optional<Stored<T>> value = std::move(promise.value_);
      handle.destroy();
      if (error) {
        state->SetException(std::move(error));
      } else {
        state->SetValue(std::move(*value));
      }
    }
    void await_resume() const noexcept {}
  };

  Task<T> get_return_object() { return Task<T>(state_); }
  std::suspend_never initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() { error_ = std::current_exception(); }

 protected:
  std::shared_ptr<TaskState<T>> state_ = std::make_shared<TaskState<T>>();
  std::optional<Stored<T>> value_;
  std::exception_ptr error_;
};

template <typename T>
class TaskPromise : public PromiseBase<T> {
 public:
  template <typename U>
  void return_value(U&& value) {
    this->value_.emplace(std::forward<U>(value));
  }
};

template <>
class TaskPromise<void> : public PromiseBase<void> {
 public:
  void return_void() { value_.emplace(); }
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;

  // An empty task; only assigning to it is meaningful.
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  static Task FromException(std::exception_ptr error) {
    auto state = std::make_shared<detail::TaskState<T>>();
    state->SetException(std::move(error));
    return Task(std::move(state));
  }

  bool Valid() const { return state_ != nullptr; }
  bool IsDone() const { return state_->IsDone(); }
  // Once done: the value, or the task's exception thrown. InvalidOperationException before.
  T Result() const {
    if constexpr (std::is_void_v<T>) {
      state_->Value();
    } else {
      return state_->Value();
    }
  }
  // Once done: the exception the task ended with, or null.
  std::exception_ptr Error() const { return state_->Error(); }

  // Runs `callback` on the finishing thread when the task finishes (at once when it has).
  void OnDone(std::function<void()> callback) const { state_->OnDone(std::move(callback)); }

  // A task may be awaited any number of times; awaiting a temporary moves its value out.
  detail::TaskAwaiter<T, false> operator co_await() const& {
    return detail::TaskAwaiter<T, false>(Checked());
  }
  detail::TaskAwaiter<T, true> operator co_await() && {
    return detail::TaskAwaiter<T, true>(Checked());
  }

 private:
  const std::shared_ptr<detail::TaskState<T>>& Checked() const {
    if (state_ == nullptr) throw InvalidOperationException("An empty task cannot be awaited.");
    return state_;
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

// The producer's side of a task that no coroutine computes (an answer the user gives later).
template <typename T = void>
class TaskCompletion {
 public:
  TaskCompletion() : state_(std::make_shared<detail::TaskState<T>>()) {}

  Task<T> GetTask() const { return Task<T>(state_); }
  // Each returns false when the task had finished already; awaiting code resumes through its
  // own dispatcher.
  template <typename... U>
  bool SetResult(U&&... value) {
    return state_->SetValue(detail::Stored<T>(std::forward<U>(value)...));
  }
  bool SetException(std::exception_ptr error) { return state_->SetException(std::move(error)); }
  bool SetCancelled() { return SetException(std::make_exception_ptr(OperationCancelled())); }
  bool IsDone() const { return state_->IsDone(); }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

template <typename T>
Task<T> FromResult(T value) {
  TaskCompletion<T> completion;
  completion.SetResult(std::move(value));
  return completion.GetTask();
}
Task<void> CompletedTask();

namespace detail {

template <typename F, typename R>
class PoolAwaiter {
 public:
  PoolAwaiter(ThreadPool& pool, F& work, CancelToken token)
      : pool_(pool), work_(work), token_(std::move(token)) {}

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> handle) {
    if (token_.IsCancelled()) return false;
    Dispatcher* dispatcher = Dispatcher::Current();
    pool_.Post([this, dispatcher, handle] {
      if (token_.IsCancelled()) {
        error_ = std::make_exception_ptr(OperationCancelled());
      } else {
        try {
          if constexpr (std::is_void_v<R>) {
            work_();
            value_.emplace();
          } else {
            value_.emplace(work_());
          }
        } catch (...) {
          error_ = std::current_exception();
        }
      }
      // The last touch of this awaiter: the frame may be gone once the coroutine resumed.
      ResumeOn(dispatcher, handle);
    });
    return true;
  }
  R await_resume() {
    if (error_) std::rethrow_exception(error_);
    if (!value_) throw OperationCancelled();  // cancelled before it was queued
    if constexpr (!std::is_void_v<R>) return std::move(*value_);
  }

 private:
  ThreadPool& pool_;
  F& work_;
  CancelToken token_;
  std::optional<Stored<R>> value_;
  std::exception_ptr error_;
};

template <typename R, typename F>
Task<R> RunOnPoolImpl(ThreadPool* pool, F work, CancelToken token) {
  if constexpr (std::is_void_v<R>) {
    co_await PoolAwaiter<F, R>(*pool, work, std::move(token));
  } else {
    co_return co_await PoolAwaiter<F, R>(*pool, work, std::move(token));
  }
}

}  // namespace detail

// Runs blocking `work` on `pool` and resumes the awaiting code through its dispatcher with the
// result or the exception. A token cancelled before the work starts yields OperationCancelled
// without running it; once running, the work itself watches the token.
template <typename F, typename R = std::invoke_result_t<F&>>
Task<R> RunOnPool(ThreadPool& pool, F work, CancelToken token = {}) {
  return detail::RunOnPoolImpl<R, F>(&pool, std::move(work), std::move(token));
}

// Finishes once `delay` has passed on the clock behind `timers`, or with OperationCancelled as
// soon as `token` is cancelled. The awaiting code is posted to its dispatcher in both cases,
// never run inside the timer's or the canceller's call.
Task<void> Delay(TimerService& timers, Duration delay, CancelToken token = {});

// Finishes with the index of the first of `tasks` to finish, whether it failed or not; await
// that task to see its outcome. The others run on.
template <typename... Ts>
Task<std::size_t> WhenAny(const Task<Ts>&... tasks) {
  static_assert(sizeof...(Ts) > 0, "WhenAny needs a task");
  auto first = std::make_shared<detail::TaskState<std::size_t>>();
  std::size_t index = 0;
  (tasks.OnDone([first, i = index++] { first->SetValue(i); }), ...);
  return Task<std::size_t>(std::move(first));
}

template <typename T>
Task<std::size_t> WhenAny(const std::vector<Task<T>>& tasks) {
  if (tasks.empty()) throw ArgumentException("WhenAny needs at least one task.");
  auto first = std::make_shared<detail::TaskState<std::size_t>>();
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    tasks[i].OnDone([first, i] { first->SetValue(i); });
  }
  return Task<std::size_t>(std::move(first));
}

// Lets `task` run on without an owner; a failure it ends with (OperationCancelled too) goes to
// `on_error`, on the thread that finishes it.
template <typename T>
void Detach(const Task<T>& task, std::function<void(std::exception_ptr)> on_error) {
  task.OnDone([task, on_error = std::move(on_error)] {
    std::exception_ptr error = task.Error();
    if (error && on_error) on_error(error);
  });
}

}  // namespace kova
