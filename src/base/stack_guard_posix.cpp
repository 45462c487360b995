/*
 * Outside Windows nothing is held: the token is always 0, and releasing does nothing.
 */
#include "base/stack_guard.h"

namespace kova {

std::uint64_t KeepCrashLog(const std::filesystem::path&, std::chrono::milliseconds) noexcept {
  return 0;
}

void ReleaseCrashLog(std::uint64_t) noexcept {}

}  // namespace kova
