/*
 * Tests cancellation mostly with a ManualClock driving the TimerService, so deadlines fire exactly
 * when the test advances the clock, on the test thread; one test uses a TimerService built without
 * a clock. The tests cover the first-reason-wins rule, callback order and unregistration, waiting
 * for a running callback, linked sources and re-armed deadlines.
 */
#include "base/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "base/errors.h"

namespace kova {
namespace {

using namespace std::chrono_literals;

TEST(CancelTest, ReasonTellsTheCallerFromTheDeadlineAndTheFirstWins) {
  ManualClock clock;
  TimerService timers(clock);

  CancelSource by_caller(timers);
  by_caller.CancelAfter(1s);
  EXPECT_TRUE(by_caller.Cancel());
  // The 1s deadline timer still fires during this advance, but its cancel finds a reason already
  // set and changes nothing.
  clock.Advance(2s);
  EXPECT_EQ(by_caller.Reason(), CancelReason::kCancelled);

  CancelSource by_deadline(timers);
  by_deadline.CancelAfter(1s);
  clock.Advance(1s);
  // The deadline fired during Advance, so this Cancel is the second one and returns false.
  EXPECT_FALSE(by_deadline.Cancel());
  EXPECT_EQ(by_deadline.Token().Reason(), CancelReason::kDeadline);
  EXPECT_THROW(by_deadline.Token().ThrowIfCancelled(), OperationCancelled);
}

TEST(CancelTest, DefaultTokenIsNeverCancelled) {
  CancelToken token;
  EXPECT_FALSE(token.IsCancelled());
  EXPECT_NO_THROW(token.ThrowIfCancelled());
  bool ran = false;
  // A default token has no state, so OnCancel neither stores nor runs the callback.
  auto registration = token.OnCancel([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(CancelTest, CallbacksRunOnceInOrderUnlessUnregistered) {
  CancelSource source;
  std::vector<int> order;
  auto first = source.Token().OnCancel([&] { order.push_back(1); });
  auto dropped = source.Token().OnCancel([&] { order.push_back(2); });
  auto third = source.Token().OnCancel([&] {
    EXPECT_EQ(source.Reason(), CancelReason::kCancelled);  // set before callbacks run
    order.push_back(3);
  });
  // Unregistering before the cancel takes callback 2 out of the map.
  dropped.Unregister();
  source.Cancel();
  // The second Cancel returns false and runs nothing, so each callback runs once.
  source.Cancel();
  EXPECT_EQ(order, (std::vector<int>{1, 3}));

  // Registered after the cancel, so the callback runs at once, inside OnCancel.
  auto late = source.Token().OnCancel([&] { order.push_back(4); });
  EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));
}

TEST(CancelTest, CallbackMayDropItsOwnRegistration) {
  CancelSource source;
  CancelRegistration registration;
  // The callback unregisters itself on the cancelling thread. Remove sees that thread and returns
  // instead of waiting on itself, so the test ends rather than hanging.
  registration = source.Token().OnCancel([&] { registration.Unregister(); });
  source.Cancel();
  SUCCEED();
}

TEST(CancelTest, UnregisterWaitsForTheRunningCallback) {
  CancelSource source;
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<bool> finished = false;
  auto registration = source.Token().OnCancel([&] {
    started.set_value();
    release.get_future().wait();
    finished = true;
  });
  auto cancel = std::async(std::launch::async, [&] { source.Cancel(); });
  started.get_future().wait();
  // On another thread, so Remove finds the callback running and waits for it to finish.
  auto unregister = std::async(std::launch::async, [&] { registration.Unregister(); });
  // Still blocked after 20ms, because the callback is waiting on release.
  EXPECT_EQ(unregister.wait_for(20ms), std::future_status::timeout);
  release.set_value();
  unregister.get();
  EXPECT_TRUE(finished);
  cancel.get();
}

TEST(CancelTest, LinkedSourceFollowsAnyParentAsACallersCancel) {
  ManualClock clock;
  TimerService timers(clock);
  CancelSource outer(timers);
  CancelSource other;
  CancelSource inner(timers, {outer.Token(), other.Token()});
  outer.CancelAfter(5s);
  inner.CancelAfter(10s);
  // At 5s the outer deadline fires, and its link cancels inner with kCancelled while inner's own
  // 10s deadline is still pending.
  clock.Advance(5s);
  EXPECT_EQ(outer.Reason(), CancelReason::kDeadline);
  EXPECT_EQ(inner.Reason(), CancelReason::kCancelled);
  clock.Advance(10s);
  EXPECT_EQ(inner.Reason(), CancelReason::kCancelled);  // its own deadline came too late
  // Linking does not reach siblings: a cancel flows only from parent to child.
  EXPECT_FALSE(other.IsCancelled());
}

TEST(CancelTest, LinkedSourceCancelsNoParent) {
  CancelSource parent;
  CancelSource child({parent.Token()});
  // Links run one way: the child's callback lives on the parent, and the child holds nothing on
  // the parent's side.
  child.Cancel();
  EXPECT_FALSE(parent.IsCancelled());
}

TEST(CancelTest, LinkedToACancelledParentStartsCancelled) {
  CancelSource parent;
  parent.Cancel();
  // The parent is already cancelled, so its OnCancel runs the link at once, inside the child's
  // constructor.
  CancelSource child({parent.Token()});
  EXPECT_EQ(child.Reason(), CancelReason::kCancelled);
}

TEST(CancelTest, DestroyedLinkedSourceNoLongerFollowsItsParent) {
  CancelSource parent;
  CancelToken orphan;
  {
    CancelSource child({parent.Token()});
    orphan = child.Token();
  }
  parent.Cancel();
  // The child's destructor removed its link from the parent, and nothing else can cancel the state
  // that the orphan token holds.
  EXPECT_FALSE(orphan.IsCancelled());
}

TEST(CancelAfterTest, ALaterDeadlineReplacesTheEarlierOne) {
  struct Case {
    const char* name;
    Duration first;
    Duration rearm_at;
    Duration second;
    Duration fires_at;
  };
  // Each case arms `first`, advances to `rearm_at`, then arms `second`. For "shortened": arm 10s,
  // re-arm at 2s for 1s, so it fires at 2 + 1 = 3s, and the 10s timer never fires.
  const Case cases[] = {
      {"extended", 10s, 5s, 10s, 15s},
      {"shortened", 10s, 2s, 1s, 3s},
      {"re-armed at once", 1min, 0s, 2min, 2min},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    TimerService timers(clock);
    const SteadyTime start = clock.SteadyNow();
    CancelSource source(timers);
    SteadyTime fired_at{};
    auto registration = source.Token().OnCancel([&] { fired_at = clock.SteadyNow(); });
    source.CancelAfter(c.first);
    clock.Advance(c.rearm_at);
    source.CancelAfter(c.second);
    // An hour passes every deadline; in "extended" the old timer would fire at 10s, so fires_at of
    // 15s shows that it was cancelled.
    clock.Advance(1h);
    EXPECT_EQ(source.Reason(), CancelReason::kDeadline);
    EXPECT_EQ(fired_at - start, c.fires_at);
    // Both the replaced timer and the one that fired are gone from the queue.
    EXPECT_EQ(timers.PendingCount(), 0u);
  }
}

TEST(CancelAfterTest, NonPositiveDelayCancelsAtOnce) {
  ManualClock clock;
  TimerService timers(clock);
  CancelSource source(timers);
  source.CancelAfter(1min);
  // A zero delay disarms the pending 1min timer and cancels on this thread.
  source.CancelAfter(0s);
  EXPECT_EQ(source.Reason(), CancelReason::kDeadline);
  EXPECT_EQ(timers.PendingCount(), 0u);
}

TEST(CancelAfterTest, DestroyedSourceDisarmsItsDeadline) {
  ManualClock clock;
  TimerService timers(clock);
  CancelToken token;
  {
    CancelSource source(timers);
    token = source.Token();
    source.CancelAfter(1s);
  }
  // The destructor's Disarm removed the timer instead of leaving it to fire on an expired weak
  // pointer.
  EXPECT_EQ(timers.PendingCount(), 0u);
  clock.Advance(1min);
  EXPECT_FALSE(token.IsCancelled());
}

TEST(CancelAfterTest, NeedsATimerService) {
  CancelSource source;
  EXPECT_THROW(source.CancelAfter(1s), InvalidOperationException);
}

TEST(CancelAfterTest, RealTimersCancelOnTheirThread) {
  TimerService timers;
  CancelSource source(timers);
  std::promise<void> cancelled;
  auto registration = source.Token().OnCancel([&] { cancelled.set_value(); });
  source.CancelAfter(1ms);
  // Waits up to 10s for the 1ms deadline; the promise, set from the callback, carries the signal
  // across threads.
  EXPECT_EQ(cancelled.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(source.Reason(), CancelReason::kDeadline);
}

}  // namespace
}  // namespace kova
