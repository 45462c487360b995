// A dispatcher that runs posted work only when the test says so, on the test's thread. It is the
// current dispatcher of the thread that creates it for its whole life.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "base/dispatcher.h"

namespace kova::testkit {

class ManualDispatcher final : public Dispatcher {
 public:
  ManualDispatcher() : scope_(this) {}
  // Drops what was never run.
  ~ManualDispatcher() override = default;

  void Post(std::function<void()> work) override {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(work));
    }
    cv_.notify_all();
  }

  std::size_t PendingCount() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

  // Runs the oldest queued work; false when there was none.
  bool RunOne() {
    std::function<void()> work;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return false;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    return true;
  }

  // Runs queued work, and what that work posts, until the queue is empty; returns how many ran.
  std::size_t RunAll() {
    std::size_t ran = 0;
    while (RunOne()) ++ran;
    return ran;
  }

  // For work that other threads (the pool) finish: runs what is queued and waits for more until
  // `done()` holds. Waits in real time, at most `limit` in all; false when the limit passed.
  template <typename Done>
  bool RunUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      RunAll();
      if (done()) return true;
      std::unique_lock lock(mu_);
      if (!cv_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return false;
    }
  }

 private:
  DispatcherScope scope_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace kova::testkit
