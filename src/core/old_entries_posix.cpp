#include "core/old_entries.h"

namespace kova::core {

// POSIX has no registry.
bool OldEntries::WindowsPlace::KeyExists(std::string_view) { return false; }

void OldEntries::WindowsPlace::DeleteKey(std::string_view) {}

}  // namespace kova::core
