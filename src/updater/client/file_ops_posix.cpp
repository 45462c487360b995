#include <filesystem>

namespace kova::updater {

// POSIX keeps no read-only, hidden or system attributes that would stop a rename or a deletion.
void ClearFileAttributes(const std::filesystem::path&) {}

}  // namespace kova::updater
