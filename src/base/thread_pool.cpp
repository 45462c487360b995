#include "base/thread_pool.h"

#include <algorithm>

#include "base/errors.h"

namespace kova {

namespace {
void Run(const std::function<void()>& work) noexcept { work(); }
}  // namespace

std::size_t ThreadPool::DefaultWorkerCount() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

ThreadPool::ThreadPool(std::size_t workers) {
  workers_.reserve(std::max<std::size_t>(1, workers));
  try {
    for (std::size_t i = 0; i < std::max<std::size_t>(1, workers); ++i) {
      workers_.emplace_back([this] { Work(); });
      std::lock_guard lock(mu_);
      ++running_;
    }
  } catch (...) {
    // A thread that could not start: join the ones that did before failing.
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& worker : workers_) worker.join();
    throw;
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void ThreadPool::Post(std::function<void()> work) {
  {
    std::lock_guard lock(mu_);
    if (running_ == 0) throw ObjectDisposedException("the thread pool is shut down");
    queue_.push_back(std::move(work));
  }
  cv_.notify_one();
}

void ThreadPool::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) {  // stopping, and everything queued has run
      --running_;
      return;
    }
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    Run(work);
    work = nullptr;  // captures go on the worker, before it takes the lock again
    lock.lock();
  }
}

}  // namespace kova
