#include "gate/heartbeat.h"

// After the launcher's headers: windows.h defines macros (DELETE) that clash with their names.
#include <windows.h>

namespace kova::gate {

std::chrono::milliseconds GateHeartbeat::ProcessorTime() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    return std::chrono::milliseconds(0);
  }
  auto ticks = [](const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  // FILETIME counts 100-nanosecond units.
  return std::chrono::milliseconds(
      static_cast<std::int64_t>((ticks(kernel) + ticks(user)) / 10000));
}

}  // namespace kova::gate
