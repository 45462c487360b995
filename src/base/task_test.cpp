/*
 * Tests the coroutine Task type: eager start, resuming on the dispatcher that was current when a
 * coroutine suspended, failures carried through co_await, cancellation, Delay over a manual clock,
 * WhenAny and Detach. Each test first makes a ManualDispatcher, which the checks expect to be
 * Dispatcher::Current() on the test thread. Work finished on another thread or by a timer is
 * queued there and runs only when the test calls RunAll or RunUntil. The helper coroutines record
 * what they saw in a Trace, or turn a failure into a string for the checks.
 */
#include "base/task.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testkit/tasks/manual_dispatcher.h"

namespace kova {
namespace {

using namespace std::chrono_literals;
using testkit::ManualDispatcher;

// Holds what a helper coroutine observed, for checks after it ends: the steps in order, the thread
// it resumed on, and the dispatcher current after resuming.
struct Trace {
  std::vector<std::string> steps;
  std::thread::id resumed_on;
  Dispatcher* dispatcher_after = nullptr;
};

// Logs "before", suspends on source if it has not finished, then logs the value and returns it
// doubled, so a source set to 21 gives 42. If source fails, the failure leaves the co_await and
// "after" is never logged.
Task<int> Twice(Task<int> source, Trace* trace) {
  trace->steps.push_back("before");
  int value = co_await source;
  trace->steps.push_back("after " + std::to_string(value));
  co_return value * 2;
}

// Runs a lambda on the pool that returns the pool thread's id, then compares it with the thread
// the coroutine resumed on. The test expects them to differ, because the resumption goes back to
// the dispatcher thread.
Task<std::string> PoolWork(ThreadPool* pool, Trace* trace, CancelToken token) {
  std::thread::id worker = co_await RunOnPool(
      *pool, [] { return std::this_thread::get_id(); }, token);
  trace->resumed_on = std::this_thread::get_id();
  trace->dispatcher_after = Dispatcher::Current();
  co_return worker == trace->resumed_on ? "same thread" : "pool, then back";
}

// Turns an IOException from source into "TypeName: Message". Other exception types pass through,
// and a source that succeeds yields "no failure".
Task<std::string> CatchFailure(Task<int> source) {
  try {
    co_await source;
  } catch (const IOException& e) {
    co_return std::string(e.TypeName()) + ": " + e.Message();
  }
  co_return "no failure";
}

// Throws before its first suspension. CatchFailure(Throws()) still returns a string, so the
// exception is stored in the returned task instead of leaving the call. The unreachable co_return
// is what makes this function a coroutine.
Task<int> Throws() {
  throw IOException("The disk is full.");
  co_return 0;
}

TEST(TaskTest, StartsEagerlyAndResumesWhenItsSourceFinishes) {
  ManualDispatcher dispatcher;
  Trace trace;
  TaskCompletion<int> source;
  Task<int> task = Twice(source.GetTask(), &trace);
  EXPECT_EQ(trace.steps, std::vector<std::string>{"before"});  // ran up to its first suspension
  EXPECT_FALSE(task.IsDone());
  // Result on an unfinished task throws InvalidOperationException instead of blocking.
  EXPECT_THROW(task.Result(), InvalidOperationException);
  source.SetResult(21);
  // Finished on the awaiting coroutine's own dispatcher thread: it resumes at once.
  ASSERT_TRUE(task.IsDone());
  EXPECT_EQ(task.Result(), 42);
  EXPECT_EQ(trace.steps, (std::vector<std::string>{"before", "after 21"}));

  // A finished task can be awaited again, by anyone.
  Trace again;
  // source stays finished, so a second Twice does not suspend and its Result is ready at once.
  EXPECT_EQ(Twice(source.GetTask(), &again).Result(), 42);
}

TEST(TaskTest, PoolWorkResumesOnTheDispatcherThatWasCurrent) {
  ManualDispatcher dispatcher;
  ThreadPool pool(2);
  Trace trace;
  Task<std::string> task = PoolWork(&pool, &trace, CancelToken::None());
  // The assertion expects RunUntil to report success once the pool's completion has been posted
  // back and run here.
  ASSERT_TRUE(dispatcher.RunUntil([&] { return task.IsDone(); }));
  EXPECT_EQ(task.Result(), "pool, then back");
  EXPECT_EQ(trace.resumed_on, std::this_thread::get_id());
  EXPECT_EQ(trace.dispatcher_after, &dispatcher);
}

TEST(TaskTest, CompletionFromAnotherThreadIsPostedToTheAwaitersDispatcher) {
  ManualDispatcher dispatcher;
  Trace trace;
  TaskCompletion<int> source;
  Task<int> task = Twice(source.GetTask(), &trace);
  // join makes SetResult finish on the other thread before the checks.
  std::thread([&] { source.SetResult(5); }).join();
  EXPECT_FALSE(task.IsDone());  // queued, not run on the completing thread
  // Exactly one callback, the resumption of Twice, was queued.
  EXPECT_EQ(dispatcher.RunAll(), 1u);
  EXPECT_EQ(task.Result(), 10);
}

TEST(TaskTest, FailuresTravelThroughCoAwait) {
  ManualDispatcher dispatcher;
  ThreadPool pool(2);
  EXPECT_EQ(CatchFailure(Throws()).Result(), "IOException: The disk is full.");

  // The exception becomes the task's failure instead of reaching the worker thread.
  Task<int> from_pool = RunOnPool(pool, []() -> int { throw IOException("The pipe broke."); });
  Task<std::string> caught = CatchFailure(from_pool);
  ASSERT_TRUE(dispatcher.RunUntil([&] { return caught.IsDone(); }));
  EXPECT_EQ(caught.Result(), "IOException: The pipe broke.");

  // Uncaught, the failure reaches whoever reads the result.
  Trace trace;
  // Twice never logs "after"; Result rethrows the stored failure.
  Task<int> chained = Twice(Throws(), &trace);
  EXPECT_THROW(chained.Result(), IOException);
}

TEST(TaskTest, CancelledTokenYieldsCancelledPoolWorkWithoutRunningIt) {
  ManualDispatcher dispatcher;
  ThreadPool pool(2);
  CancelSource cancel;
  // The token is cancelled before RunOnPool, so the callable never runs and the task ends with
  // OperationCancelled.
  cancel.Cancel();
  bool ran = false;
  Task<void> task = RunOnPool(
      pool, [&ran] { ran = true; }, cancel.Token());
  ASSERT_TRUE(dispatcher.RunUntil([&] { return task.IsDone(); }));
  EXPECT_THROW(task.Result(), OperationCancelled);
  EXPECT_FALSE(ran);
}

// timers_ is declared after clock_ because members are initialised in declaration order, so the
// service is built from a clock that already exists.
class DelayTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher_;
  ManualClock clock_;
  TimerService timers_{clock_};
};

TEST_F(DelayTest, EndsWhenTheManualClockPassesItAndResumesThroughTheDispatcher) {
  Task<void> delay = Delay(timers_, 5min);
  // One second short of due, so the delay must still be pending even after the dispatcher is
  // drained.
  clock_.Advance(5min - 1s);
  dispatcher_.RunAll();
  EXPECT_FALSE(delay.IsDone());
  clock_.Advance(1s);
  EXPECT_FALSE(delay.IsDone());  // posted, never run inside the clock's advance
  dispatcher_.RunAll();
  ASSERT_TRUE(delay.IsDone());
  EXPECT_NO_THROW(delay.Result());
  // The timer that fired is removed from the service.
  EXPECT_EQ(timers_.PendingCount(), 0u);
}

TEST_F(DelayTest, CancellingEndsItWithOperationCancelledAndDropsTheTimer) {
  CancelSource cancel;
  Task<void> delay = Delay(timers_, 24h, cancel.Token());
  // The timer is registered as soon as Delay is called.
  EXPECT_EQ(timers_.PendingCount(), 1u);
  // Cancelling drops the timer and posts the cancellation, which RunAll delivers.
  cancel.Cancel();
  dispatcher_.RunAll();
  ASSERT_TRUE(delay.IsDone());
  EXPECT_THROW(delay.Result(), OperationCancelled);
  EXPECT_EQ(timers_.PendingCount(), 0u);

  // Already cancelled: ends at once, arming nothing.
  Task<void> late = Delay(timers_, 1s, cancel.Token());
  EXPECT_THROW(late.Result(), OperationCancelled);
  EXPECT_EQ(timers_.PendingCount(), 0u);
}

TEST_F(DelayTest, WhenAnyGivesTheFirstToFinishAndLeavesTheOthersRunning) {
  TaskCompletion<std::string> answer;
  Task<void> timeout = Delay(timers_, 2min);
  Task<std::size_t> first = WhenAny(timeout, answer.GetTask());
  // At 1 min the timeout (due at 2 min) has not fired, so answer, at index 1, finishes first.
  clock_.Advance(1min);
  answer.SetResult("yes");
  dispatcher_.RunAll();
  ASSERT_TRUE(first.IsDone());
  EXPECT_EQ(first.Result(), 1u);
  // WhenAny does not cancel the tasks that lose.
  EXPECT_FALSE(timeout.IsDone());

  // With the clock at 1 min, these fall due at 4 min and 2 min.
  std::vector<Task<void>> tasks{Delay(timers_, 3min), Delay(timers_, 1min)};
  Task<std::size_t> sooner = WhenAny(tasks);
  clock_.Advance(1min);  // the first timeout (2 min) and the second delay fall due together
  dispatcher_.RunAll();
  // Index 1 is the 1 min delay; the 3 min delay stays pending.
  EXPECT_EQ(sooner.Result(), 1u);
  EXPECT_TRUE(timeout.IsDone());

  // A failure counts as finishing.
  EXPECT_EQ(WhenAny(tasks[0], Throws()).Result(), 1u);
  // An empty list has no winner, and the call throws ArgumentException.
  EXPECT_THROW((void)WhenAny(std::vector<Task<int>>{}), ArgumentException);
  // Moves the clock to 4 min so the remaining delay fires and no timer is left pending.
  clock_.Advance(2min);
  dispatcher_.RunAll();
}

TEST(TaskTest, DetachedFailuresGoToTheHandler) {
  ManualDispatcher dispatcher;
  std::vector<std::string> errors;
  auto record = [&errors](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      errors.push_back(DescribeException(e));
    }
  };
  TaskCompletion<int> pending;
  Detach(pending.GetTask(), record);
  // Tasks that succeed, whether pending or already finished, report nothing.
  Detach(FromResult(3), record);
  EXPECT_TRUE(errors.empty());
  // Throws has already failed, so its handler runs at once. The cancellation reported next keeps
  // the order the check expects.
  Detach(Throws(), record);
  pending.SetCancelled();
  EXPECT_EQ(errors, (std::vector<std::string>{"IOException: The disk is full.",
                                              "OperationCancelled: the operation was cancelled"}));
}

}  // namespace
}  // namespace kova
