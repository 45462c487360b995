// The key that names a client folder's state folder: equal for every spelling of one folder
// that differs only in letter case or a trailing separator, or that reaches it through a link
// standing at the folder's own name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kova::updater {

// Lower-case hex SHA-256 of the UTF-8 bytes of the folder's full path, with a link at the
// folder's name replaced by its final target, trailing separators cut and the text upper-cased.
std::string ClientKey(const std::filesystem::path& folder);

// Simple (one-to-one) upper-case mapping of every code point, as the invariant culture does it.
std::string UpperInvariant(std::string_view utf8);

}  // namespace kova::updater
