/*
 * A TaskCompletion gate lets each test decide when the command's work finishes. The fixture turns
 * every CanExecuteChanged into "busy" or "free" and every reported error into its description, so
 * one run can be checked against the exact sequence of states and failures.
 */
#include "core/async_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/tasks/manual_dispatcher.h"

namespace kova::core {
namespace {

using testkit::ManualDispatcher;

Task<void> WaitThenMaybeFail(Task<bool> gate) {
  bool fail = co_await gate;
  // The throw comes after the await, so the failure reaches the command through the awaited task
  // rather than from the call that created it.
  if (fail) throw InvalidOperationException("The work failed.");
}

class AsyncCommandTest : public ::testing::Test {
 protected:
  AsyncCommandTest() {
    command_.CanExecuteChanged.Add([this](const AsyncCommand& sender) {
      EXPECT_EQ(&sender, &command_);
      events_.push_back(sender.CanExecute() ? "free" : "busy");
    });
  }

  Task<void> Work() {
    ++runs_;
    return WaitThenMaybeFail(gate_.GetTask());
  }

  ManualDispatcher dispatcher_;
  TaskCompletion<bool> gate_;
  bool allowed_ = true;
  int runs_ = 0;
  std::vector<std::string> events_;
  std::vector<std::string> errors_;
  AsyncCommand command_{[this] { return Work(); }, [this] { return allowed_; },
                        [this](std::exception_ptr error) {
                          try {
                            std::rethrow_exception(error);
                          } catch (const std::exception& e) {
                            errors_.push_back(DescribeException(e));
                          }
                        }};
};

TEST_F(AsyncCommandTest, RunsOnceAtATimeAndIsFreeAgainAfterSuccessOrFailure) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    gate_ = TaskCompletion<bool>();
    runs_ = 0;
    events_.clear();
    command_.Execute();
    EXPECT_TRUE(command_.IsRunning());
    EXPECT_FALSE(command_.CanExecute());
    command_.Execute();  // a second click while it runs does nothing
    Task<void> waited = command_.ExecuteAsync();
    // A run is in progress, so CanExecute is false and ExecuteAsync returns an already finished
    // task without starting the work again.
    EXPECT_TRUE(waited.IsDone());
    EXPECT_EQ(runs_, 1);

    gate_.SetResult(fail);
    // The test expects that completing the gate resumes the awaiting command inline, so the
    // command is free right after SetResult.
    EXPECT_FALSE(command_.IsRunning());
    EXPECT_TRUE(command_.CanExecute());
    EXPECT_EQ(events_, (std::vector<std::string>{"busy", "free"}));
  }
  // Only the failing pass reports an error; the successful pass adds nothing.
  EXPECT_EQ(errors_, std::vector<std::string>{"InvalidOperationException: The work failed."});
}

TEST_F(AsyncCommandTest, CanExecuteFunctionBlocksTheRunAndSynchronousThrowsAreCaught) {
  allowed_ = false;
  EXPECT_FALSE(command_.CanExecute());
  EXPECT_TRUE(command_.ExecuteAsync().IsDone());
  EXPECT_EQ(runs_, 0);
  EXPECT_TRUE(events_.empty());

  // This lambda is not a coroutine, so it throws before any Task exists. ExecuteAsync's try around
  // the call to execute_ still catches it and hands it to on_error.
  AsyncCommand throwing([]() -> Task<void> { throw IOException("The folder is gone."); }, nullptr,
                        [this](std::exception_ptr) { errors_.push_back("caught"); });
  Task<void> run = throwing.ExecuteAsync();
  ASSERT_TRUE(run.IsDone());
  EXPECT_NO_THROW(run.Result());
  EXPECT_EQ(errors_, std::vector<std::string>{"caught"});
  EXPECT_TRUE(throwing.CanExecute());
}

}  // namespace
}  // namespace kova::core
