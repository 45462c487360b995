/*
 * Runs the body over a shared atomic index counter from the caller's thread and from helper
 * threads. Each thread claims the next index until the range ends or a linked cancel source fires.
 * The first exception is kept under a mutex and rethrown once every thread has joined.
 */
#include "updater/client/parallel_loop.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/errors.h"

namespace kova::updater {

void ParallelFor(std::size_t count, int parallelism, const CancelToken& token,
                 const std::function<void(std::size_t, const CancelToken&)>& body) {
  token.ThrowIfCancelled();
  CancelSource loop({token});
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::exception_ptr first;
  const auto work = [&] {
    while (!loop.IsCancelled()) {
      const std::size_t i = next++;
      if (i >= count) return;
      try {
        body(i, loop.Token());
      } catch (...) {
        {
          std::lock_guard lock(mu);
          if (!first) first = std::current_exception();
        }
        loop.Cancel();
      }
    }
  };
  // For count 3 and parallelism 8 this gives 3 threads; for count 0 no helper starts and work()
  // returns at once because index 0 is already past the end.
  const std::size_t threads = std::min(count, static_cast<std::size_t>(std::max(1, parallelism)));
  std::vector<std::thread> helpers;
  try {
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (...) {
    loop.Cancel();
    for (auto& helper : helpers) helper.join();
    throw;
  }
  work();
  for (auto& helper : helpers) helper.join();
  if (first) std::rethrow_exception(first);
  token.ThrowIfCancelled();
}

}  // namespace kova::updater
