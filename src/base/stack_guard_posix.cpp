#include "base/stack_guard.h"

namespace kova {

void NoteCrashLog(const std::filesystem::path&) noexcept {}

}  // namespace kova
