/*
 * On POSIX a path is fully qualified only when it starts with '/', and its full form is normalised
 * lexically.
 */
#include "base/path_text.h"
#include "core/pack_path.h"

namespace kova::core {

bool IsFullyQualifiedHere(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::filesystem::path FullPath(std::string_view candidate) {
  return PathFromUtf8(candidate).lexically_normal();
}

}  // namespace kova::core
