/*
 * Tests for Signal and WaitAny: the first value wins, move-only values, cross-thread wakeup, which
 * index WaitAny reports, timeouts driven by a manual clock, and cancellation detaching the waiter.
 */
#include "base/signal.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

namespace kova {
namespace {

using namespace std::chrono_literals;

TEST(SignalTest, KeepsTheFirstValue) {
  Signal<std::string> signal;
  EXPECT_FALSE(signal.IsSet());
  EXPECT_THROW(signal.Value(), InvalidOperationException);
  EXPECT_TRUE(signal.Set("first"));
  EXPECT_FALSE(signal.Set("second"));
  EXPECT_EQ(signal.Value(), "first");
  EXPECT_EQ(signal.Wait(CancelToken()), "first");
}

TEST(SignalTest, HoldsMoveOnlyValues) {
  Signal<std::unique_ptr<int>> signal;
  EXPECT_TRUE(signal.Set(std::make_unique<int>(7)));
  EXPECT_EQ(*signal.Value(), 7);
}

TEST(SignalTest, WaitReturnsAValueSetOnAnotherThread) {
  Signal<int> signal;
  auto setter = std::async(std::launch::async, [&] { signal.Set(42); });
  EXPECT_EQ(signal.Wait(CancelToken()), 42);
  setter.get();
}

class SignalWaitTest : public ::testing::Test {
 protected:
  ManualClock clock_;
  TimerService timers_{clock_};
  CancelSource source_;
  Signal<int> a_;
  Signal<std::string> b_;
  Signal<int> c_;
};

TEST_F(SignalWaitTest, WaitAnyReportsTheFirstToFire) {
  auto waiter = std::async(std::launch::async, [&] {
    return WaitAny({&a_, &b_, &c_}, source_.Token());
  });
  // A 10 ms wait that times out shows the waiter is still blocked before any signal is set.
  EXPECT_EQ(waiter.wait_for(10ms), std::future_status::timeout);
  c_.Set(3);
  EXPECT_EQ(waiter.get(), 2u);
  a_.Set(1);  // too late to change the answer
}

TEST_F(SignalWaitTest, WaitAnyPrefersTheLowestIndexAmongThoseAlreadySet) {
  c_.Set(3);
  b_.Set("b");
  // a is unset while b and c are set, so the scan stops at b, index 1.
  EXPECT_EQ(WaitAny({&a_, &b_, &c_}, source_.Token()), 1u);
}

TEST_F(SignalWaitTest, TimeOutOnTheInjectedClock) {
  auto waiter = std::async(std::launch::async, [&] {
    return WaitAny({&a_, &b_}, source_.Token(), 2min, timers_);
  });
  // Advancing the clock before the timer is scheduled could let the wait miss it;
  // WaitForPending(1) waits for that one timer.
  ASSERT_TRUE(timers_.WaitForPending(1));
  clock_.Advance(2min);
  EXPECT_EQ(waiter.get(), std::nullopt);
  // A 0 s timeout polls without arming a timer: unset gives false, set gives true.
  EXPECT_FALSE(a_.Wait(source_.Token(), 0s, timers_));
  a_.Set(1);
  EXPECT_TRUE(a_.Wait(source_.Token(), 0s, timers_));
}

TEST_F(SignalWaitTest, CancelEndsTheWait) {
  auto waiter = std::async(std::launch::async, [&] { return a_.Wait(source_.Token()); });
  EXPECT_EQ(waiter.wait_for(10ms), std::future_status::timeout);
  source_.Cancel();
  EXPECT_THROW(waiter.get(), OperationCancelled);
  a_.Set(1);  // no waiter is left attached
  // Once the token is cancelled even a set signal loses, since the token is checked before any
  // attach.
  EXPECT_THROW(WaitAny({&a_}, source_.Token()), OperationCancelled);
}

}  // namespace
}  // namespace kova
