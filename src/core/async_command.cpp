#include "core/async_command.h"

#include <utility>

namespace kova::core {

AsyncCommand::AsyncCommand(Work execute, CanRun can_execute, OnError on_error)
    : execute_(std::move(execute)),
      can_execute_(std::move(can_execute)),
      on_error_(std::move(on_error)) {}

bool AsyncCommand::CanExecute() const { return !running_ && (!can_execute_ || can_execute_()); }

void AsyncCommand::Execute() { Detach(ExecuteAsync(), nullptr); }

Task<void> AsyncCommand::ExecuteAsync() {
  if (!CanExecute()) co_return;
  running_ = true;
  RaiseCanExecuteChanged();
  std::exception_ptr error;
  try {
    Task<void> work = execute_();
    co_await work;
  } catch (...) {
    error = std::current_exception();
  }
  if (error && on_error_) {
    try {
      on_error_(error);
    } catch (...) {
      // The action is the end of the line: nothing may reach the toolkit from here.
    }
  }
  running_ = false;
  RaiseCanExecuteChanged();
}

}  // namespace kova::core
