// Test-only: what the shared process tests need from the platform.
#pragma once

#include <cstdint>

namespace kova::game::testing {

// Ends a process that no IGameProcess holds any more, and waits until it has ended.
void EndProcessById(std::uint32_t id);

}  // namespace kova::game::testing
