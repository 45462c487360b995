// The Windows build compiles every function that keeps an array or an address-taken local with a
// stack canary. A canary found overwritten when such a function returns means the thread's stack
// was corrupted: the process ends at once (code 0xC0000409), after one line in the launcher's log
// once the log has a line. No other platform's build relies on this.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace kova {

// From now on a detected corruption is reported to the launcher's log (LauncherLog::kFileName)
// in `folder`, which is held open for it: the report then converts no path (which allocates from
// the heap, which the corruption may have damaged) and no longer needs the folder's path. The
// folder held before is let go; the latest call wins. Where another program holds the log open
// for writing (another launcher appending at the same moment), the report tries again for up to
// `share_wait` before its line is lost (the log's own wait, base/launcher_log.h). A token for
// ReleaseCrashLog, 0 when nothing is held (the folder cannot be opened, and always elsewhere than
// Windows). Never throws.
std::uint64_t KeepCrashLog(const std::filesystem::path& folder,
                           std::chrono::milliseconds share_wait) noexcept;

// Lets go of the folder held under `token`, unless another has been held since. Never throws.
void ReleaseCrashLog(std::uint64_t token) noexcept;

// The line a detected corruption appends to that log, after its UTC time.
inline constexpr char kStackSmashedLine[] =
    "crash: a thread's stack was overwritten (its canary changed); the launcher ends at once";

}  // namespace kova
