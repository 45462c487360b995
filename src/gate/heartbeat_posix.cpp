/*
 * Reads the launcher's CPU time from CLOCK_PROCESS_CPUTIME_ID in whole milliseconds, or zero when
 * the clock cannot be read.
 */
#include <time.h>

#include "gate/heartbeat.h"

namespace kova::gate {

std::chrono::milliseconds GateHeartbeat::ProcessorTime() {
  timespec used{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0) return std::chrono::milliseconds(0);
  // Seconds scale to ms and nanoseconds truncate; for example, 2 s and 999999999 ns give 2999 ms.
  return std::chrono::milliseconds(static_cast<std::int64_t>(used.tv_sec) * 1000 +
                                   used.tv_nsec / 1000000);
}

}  // namespace kova::gate
