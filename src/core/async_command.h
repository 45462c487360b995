// The command behind every button and menu entry: runs its asynchronous work, never twice at a
// time, and hands every failure to its on-error action instead of the UI toolkit.
#pragma once

#include <exception>
#include <functional>

#include "base/task.h"
#include "core/event.h"

namespace kova::core {

class AsyncCommand {
 public:
  using Work = std::function<Task<void>()>;
  using CanRun = std::function<bool()>;
  using OnError = std::function<void(std::exception_ptr)>;

  // `can_execute` may be empty (always allowed). Meant for the UI thread, like the work it starts.
  AsyncCommand(Work execute, CanRun can_execute, OnError on_error);
  AsyncCommand(const AsyncCommand&) = delete;
  AsyncCommand& operator=(const AsyncCommand&) = delete;

  // True when no run is in progress and the can-execute function allows it.
  bool CanExecute() const;
  bool IsRunning() const { return running_; }
  // Starts ExecuteAsync and returns at once.
  void Execute();
  // Finishes when the run, if one started, has ended; never fails.
  Task<void> ExecuteAsync();

  // Raised (with the command) when it becomes busy or free, and when its owner says the
  // can-execute function's answer may have changed.
  Event<const AsyncCommand&> CanExecuteChanged;
  void RaiseCanExecuteChanged() const { CanExecuteChanged.Raise(*this); }

 private:
  Work execute_;
  CanRun can_execute_;
  OnError on_error_;
  bool running_ = false;
};

}  // namespace kova::core
