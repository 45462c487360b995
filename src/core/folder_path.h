// Folder paths as texts, in the form of either platform, so that the Windows rules run everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kova::core {

enum class PathForm { kWindows, kPosix };

// The form of this platform's paths.
PathForm HostPathForm();

namespace folder_path {

// Windows: a drive letter, a colon and a separator, or two leading separators (UNC or device).
// POSIX: a leading "/".
bool IsFullyQualified(std::string_view path, PathForm form);

// The full path of a fully qualified path, as the system makes it: separators unified and their
// runs collapsed, "." and ".." resolved without leaving the root, and on Windows a segment's
// closing period and the last segment's trailing periods and blanks dropped ("\\?\" and "\\.\"
// drive paths are read as their plain forms). None for a path that is not fully qualified.
std::optional<std::string> FullPath(std::string_view path, PathForm form);

// FullPath without trailing "\" and "/" characters.
std::optional<std::string> TrimmedFullPath(std::string_view path, PathForm form);

// The root of a full path ("C:\", "\\server\share", "/"); empty when it has none.
std::string RootOf(std::string_view full, PathForm form);

// Both made full and trimmed, then compared ignoring ASCII case; false when either cannot be made
// full.
bool SameFolder(std::string_view a, std::string_view b, PathForm form);

bool StartsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix);

}  // namespace folder_path
}  // namespace kova::core
