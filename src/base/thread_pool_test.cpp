/*
 * These tests pin the pool's contract through its public calls. Submit hands back futures that
 * carry either the value or the thrown exception, and two workers run tasks at the same time.
 * Destroying the pool finishes queued work, and the work that work posts, before it joins. A
 * requested count of zero still gives one worker.
 */
#include "base/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace kova {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPoolTest, SubmitDeliversResultsAndExceptions) {
  ThreadPool pool(2);
  auto sum = pool.Submit([] { return 2 + 3; });
  auto failure = pool.Submit([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(sum.get(), 5);
  EXPECT_THROW(failure.get(), std::runtime_error);
}

TEST(ThreadPoolTest, WorkersRunSideBySide) {
  ThreadPool pool(2);
  std::promise<void> first_started;
  std::promise<void> second_started;
  auto first = pool.Submit([&] {
    first_started.set_value();
    // Each task marks itself started and then waits up to 10s for the other. Both return true only
    // when the two tasks overlap, because a single worker would leave the second queued while the
    // first waits.
    return second_started.get_future().wait_for(10s) == std::future_status::ready;
  });
  auto second = pool.Submit([&] {
    second_started.set_value();
    return first_started.get_future().wait_for(10s) == std::future_status::ready;
  });
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
}

TEST(ThreadPoolTest, DestructionRunsQueuedWorkAndItsFollowUpsThenJoins) {
  std::atomic<int> done = 0;
  {
    ThreadPool pool(2);
    for (int i = 0; i < 100; ++i) {
      pool.Post([&] {
        ++done;
        // These follow-ups are posted while the pool may already be in its destructor. The count
        // of 200 (100 outer tasks plus 100 follow-ups) requires destruction to drain tasks added
        // after it began.
        pool.Post([&] { ++done; });
      });
    }
  }
  EXPECT_EQ(done, 200);
}

TEST(ThreadPoolTest, AtLeastOneWorker) {
  ThreadPool pool(0);
  EXPECT_EQ(pool.WorkerCount(), 1u);
  EXPECT_EQ(pool.Submit([] { return 1; }).get(), 1);
  EXPECT_GE(ThreadPool::DefaultWorkerCount(), 2u);
}

}  // namespace
}  // namespace kova
