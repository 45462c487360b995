/*
 * A thread-local pointer holds each thread's current dispatcher; scopes save and restore it, so
 * nested scopes unwind in order.
 */
#include "base/dispatcher.h"

namespace kova {
namespace {

thread_local Dispatcher* current_dispatcher = nullptr;

}  // namespace

Dispatcher* Dispatcher::Current() { return current_dispatcher; }

DispatcherScope::DispatcherScope(Dispatcher* dispatcher) : previous_(current_dispatcher) {
  current_dispatcher = dispatcher;
}

DispatcherScope::~DispatcherScope() { current_dispatcher = previous_; }

}  // namespace kova
