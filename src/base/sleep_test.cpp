/*
 * Tests Sleep against a manual clock: it ends exactly at the delay, cancellation throws and leaves
 * no pending timer, and non-positive delays return at once.
 */
#include "base/sleep.h"

#include <gtest/gtest.h>

#include <future>

#include "base/errors.h"

namespace kova {
namespace {

using namespace std::chrono_literals;

class SleepTest : public ::testing::Test {
 protected:
  // Starts Sleep(delay) on another thread and returns once its timer is armed.
  std::future<void> StartSleep(Duration delay) {
    auto sleeper =
        std::async(std::launch::async, [this, delay] { Sleep(delay, source_.Token(), timers_); });
    // Waiting for the armed timer keeps a later clock advance from landing before Sleep schedules
    // it.
    EXPECT_TRUE(timers_.WaitForPending(1));
    return sleeper;
  }

  ManualClock clock_;
  TimerService timers_{clock_};
  CancelSource source_;
};

TEST_F(SleepTest, EndsWhenTheClockReachesTheDelay) {
  auto sleeper = StartSleep(5min);
  // One millisecond short of 5 min the sleeper must still be blocked; the final 1 ms ends it.
  clock_.Advance(5min - 1ms);
  EXPECT_EQ(sleeper.wait_for(10ms), std::future_status::timeout);
  clock_.Advance(1ms);
  EXPECT_NO_THROW(sleeper.get());
}

TEST_F(SleepTest, CancelEndsItEarlyAndDisarmsItsTimer) {
  auto sleeper = StartSleep(24h);
  source_.Cancel();
  EXPECT_THROW(sleeper.get(), OperationCancelled);
  EXPECT_EQ(timers_.PendingCount(), 0u);
}

TEST_F(SleepTest, AlreadyCancelledThrowsEvenForNoDelay) {
  source_.Cancel();
  // The token is checked before the delay, so 0 s still throws.
  EXPECT_THROW(Sleep(0s, source_.Token(), timers_), OperationCancelled);
  EXPECT_THROW(Sleep(1s, source_.Token(), timers_), OperationCancelled);
}

TEST_F(SleepTest, NoDelayReturnsAtOnce) {
  EXPECT_NO_THROW(Sleep(0s, source_.Token(), timers_));
  EXPECT_NO_THROW(Sleep(-1s, source_.Token(), timers_));
}

}  // namespace
}  // namespace kova
