// The queue of the thread that owns the view model (the UI thread), as an interface: the UI module
// implements it over its event loop, tests over a queue they run by hand.
#pragma once

#include <functional>

namespace kova {

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Queues `work` to run on the dispatcher's thread, after what is queued already. Callable from
  // any thread; `work` must not throw.
  virtual void Post(std::function<void()> work) = 0;

  // The dispatcher whose thread this is, or null. Awaiting code captures it when it suspends and
  // resumes through it.
  static Dispatcher* Current();
};

// Makes `dispatcher` the calling thread's current dispatcher for the scope's life; the previous
// one comes back afterwards. The thread that runs the dispatcher's work holds one.
class DispatcherScope {
 public:
  explicit DispatcherScope(Dispatcher* dispatcher);
  ~DispatcherScope();
  DispatcherScope(const DispatcherScope&) = delete;
  DispatcherScope& operator=(const DispatcherScope&) = delete;

 private:
  Dispatcher* previous_;
};

}  // namespace kova
