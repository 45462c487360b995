// The platform's view of the pack argument's path.
#pragma once

#include <filesystem>
#include <string_view>

namespace kova::core {

// Whether `path` names one location whatever the current folder and drive are.
bool IsFullyQualifiedHere(std::string_view path);

// The normalised absolute form of a fully qualified path.
std::filesystem::path FullPath(std::string_view candidate);

}  // namespace kova::core
