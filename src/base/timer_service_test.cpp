/*
 * These tests drive timers in two ways. A ManualClock moves only on Advance, and the callbacks run
 * on the advancing thread, so fired_ needs no lock. The real-clock tests check that callbacks run
 * on the service thread, that destruction drops far-off timers at once, and that Cancel blocks
 * behind a running callback.
 */
#include "base/timer_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

namespace kova {
namespace {

using namespace std::chrono_literals;

class ManualTimersTest : public ::testing::Test {
 protected:
  // Records "<name>@<seconds since start>" when a timer runs.
  TimerService::Callback Record(std::string name) {
    return [this, name] {
      fired_.push_back(name + "@" + std::to_string((clock_.SteadyNow() - start_) / 1s));
    };
  }

  ManualClock clock_;
  // Members initialise in declaration order, so clock_ exists before start_ reads it and before
  // timers_ binds to it. timers_ is destroyed before the clock it refers to.
  SteadyTime start_ = clock_.SteadyNow();
  TimerService timers_{clock_};
  std::vector<std::string> fired_;
};

TEST_F(ManualTimersTest, FiresInDueOrderEachAtItsOwnTime) {
  timers_.Schedule(30s, Record("c"));
  timers_.Schedule(10s, Record("a"));
  timers_.Schedule(10s, Record("b"));  // same due time: after "a"
  timers_.Schedule(5min, Record("late"));
  clock_.Advance(9s);
  EXPECT_TRUE(fired_.empty());
  clock_.Advance(60s);
  // The clock moves 9s and then 60s, reaching 69s. "a" and "b", both due at 10, run in scheduling
  // order, and "c" runs at 30. Each is stamped with its own due time, not 69, and "late" (due at
  // 300) stays pending.
  EXPECT_EQ(fired_, (std::vector<std::string>{"a@10", "b@10", "c@30"}));
  EXPECT_EQ(timers_.PendingCount(), 1u);
  EXPECT_EQ(clock_.SteadyNow() - start_, 69s);
}

TEST_F(ManualTimersTest, TimersScheduledByCallbacksFireInTheSameAdvance) {
  timers_.Schedule(1s, [this] {
    Record("first")();
    timers_.Schedule(2s, Record("chained"));
    timers_.Schedule(0s, Record("now"));
  });
  clock_.Advance(10s);
  // "now" is due at 1+0=1 and "chained" at 1+2=3, so "now" runs first although it was scheduled
  // second. Both run within the same Advance, since the queue keeps running timers until none is
  // due.
  EXPECT_EQ(fired_, (std::vector<std::string>{"first@1", "now@1", "chained@3"}));
}

TEST_F(ManualTimersTest, CancelledTimerNeverRunsAndReArmReplacesIt) {
  TimerHandle handle = timers_.Schedule(10s, Record("old"));
  clock_.Advance(5s);
  EXPECT_TRUE(handle.Cancel());
  handle = timers_.Schedule(10s, Record("new"));
  clock_.Advance(20s);
  // The replacement is due at 5s + 10s = 15s.
  EXPECT_EQ(fired_, (std::vector<std::string>{"new@15"}));
  EXPECT_FALSE(handle.Cancel());  // already ran
  EXPECT_FALSE(TimerHandle().Cancel());
}

TEST_F(ManualTimersTest, AdvanceByZeroRunsWhatIsAlreadyDue) {
  // The negative delay is clamped to zero, so the timer is due at 0. It still waits for an Advance
  // to run.
  timers_.Schedule(-5s, Record("past"));
  EXPECT_TRUE(fired_.empty());
  clock_.Advance(0s);
  EXPECT_EQ(fired_, (std::vector<std::string>{"past@0"}));
}

TEST_F(ManualTimersTest, HandleOutlivingTheServiceIsHarmless) {
  TimerHandle handle;
  {
    TimerService local(clock_);
    handle = local.Schedule(1s, Record("dropped"));
  }
  clock_.Advance(2s);
  // The service's destructor dropped the timer and the handle's weak reference has expired, so
  // Cancel finds no queue.
  EXPECT_FALSE(handle.Cancel());
  EXPECT_TRUE(fired_.empty());
}

TEST(RealTimersTest, RunsOnTheServiceThread) {
  TimerService timers;
  std::promise<std::thread::id> ran;
  timers.Schedule(1ms, [&] { ran.set_value(std::this_thread::get_id()); });
  auto future = ran.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST(RealTimersTest, DestructionDropsPendingTimersWithoutWaitingForThem) {
  std::atomic<bool> ran = false;
  const auto before = std::chrono::steady_clock::now();
  {
    TimerService timers;
    timers.Schedule(24h, [&] { ran = true; });
  }
  EXPECT_FALSE(ran);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST(RealTimersTest, CancelWaitsForARunningCallback) {
  TimerService timers;
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<bool> finished = false;
  TimerHandle handle = timers.Schedule(0s, [&] {
    started.set_value();
    release.get_future().wait();
    finished = true;
  });
  started.get_future().wait();
  auto cancel = std::async(std::launch::async, [&] { return handle.Cancel(); });
  // Cancel runs on another thread, so it must still be blocked 20ms later while the callback is
  // held inside.
  EXPECT_EQ(cancel.wait_for(20ms), std::future_status::timeout);
  release.set_value();
  // The result is false because the timer left the queue when it started running. Cancel only
  // waited for it to return.
  EXPECT_FALSE(cancel.get());
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace kova
