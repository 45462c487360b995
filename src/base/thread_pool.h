// A fixed set of worker threads running queued work in order of posting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace kova {

class ThreadPool {
 public:
  // At least one worker; by default one per processor, and no fewer than two.
  explicit ThreadPool(std::size_t workers = DefaultWorkerCount());
  // Runs what is queued (and what that work posts), then joins every worker. Must not run on a
  // worker.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  static std::size_t DefaultWorkerCount();
  std::size_t WorkerCount() const { return workers_.size(); }

  // Queues `work`, which must not throw. Throws ObjectDisposedException once every worker has
  // left, i.e. from another thread during or after destruction.
  void Post(std::function<void()> work);

  // Queues `work`; its result or exception arrives through the future.
  template <typename F>
  auto Submit(F&& work) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto future = task->get_future();
    Post([task] { (*task)(); });
    return future;
  }

 private:
  void Work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::size_t running_ = 0;  // workers that have not left yet
  std::vector<std::thread> workers_;
};

}  // namespace kova
