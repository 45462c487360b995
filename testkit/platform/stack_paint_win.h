// Finds writes into this thread's stack that arrive after the call owning that memory returned.
// Under Wine the thread that started an overlapped call is the one that writes its result (the
// status block and the data), in its next wait: a call that returned with its I/O still pending
// would later write into whatever that thread's stack holds there by then.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>

namespace kova::testkit {

inline constexpr std::size_t kStackPaintBytes = 32 * 1024;
inline constexpr unsigned char kStackPaint = 0xA5;

// Paints the stack below the caller's frame (where the calls it has just made kept their locals),
// runs `then` (which should make a completion still owed happen: the peer writing, connecting or
// closing), waits once so that what is owed to this thread lands, and returns how many painted
// bytes changed meanwhile. Call it from the same function as the calls it checks.
[[gnu::noinline]] inline std::size_t StackBytesChangedMeanwhile(const std::function<void()>& then) {
  volatile unsigned char region[kStackPaintBytes];
  for (std::size_t i = 0; i < kStackPaintBytes; ++i) region[i] = kStackPaint;
  then();
  // A wait that times out at once still delivers the completions queued for this thread.
  WaitForSingleObject(GetCurrentProcess(), 0);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < kStackPaintBytes; ++i) changed += region[i] != kStackPaint ? 1 : 0;
  return changed;
}

}  // namespace kova::testkit
