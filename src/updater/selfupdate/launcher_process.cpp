/*
 * Converts a wait span into the milliseconds a process wait takes.
 */
#include "updater/selfupdate/launcher_process.h"

#include <chrono>

namespace kova::updater {

std::uint32_t WaitMilliseconds(Duration timeout) {
  constexpr std::int64_t kLongest = 4'294'967'294;  // INFINITE - 1
  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  // For example, 1500us truncates to 1 ms, and anything past 4,294,967,294 ms is held one below
  // INFINITE.
  if (ms <= 0) return 0;
  return static_cast<std::uint32_t>(ms > kLongest ? kLongest : ms);
}

}  // namespace kova::updater
