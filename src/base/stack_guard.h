// The Windows build compiles every function that keeps an array or an address-taken local with a
// stack canary. A canary found overwritten when such a function returns means the thread's stack
// was corrupted: the process ends at once (code 0xC0000409), after one line in the launcher's log
// where the log's file can still be opened. No other platform's build relies on this.
#pragma once

#include <filesystem>

namespace kova {

// The log that a detected corruption is reported to; the latest call wins. Never throws.
void NoteCrashLog(const std::filesystem::path& file) noexcept;

// The line a detected corruption appends to that log, after its UTC time.
inline constexpr char kStackSmashedLine[] =
    "crash: a thread's stack was overwritten (its canary changed); the launcher ends at once";

}  // namespace kova
