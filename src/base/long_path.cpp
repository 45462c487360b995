#include "base/long_path.h"

namespace kova {

std::string LongPathForm(const std::string& path, const LongNameOf& long_name_of) {
  if (std::optional<std::string> long_name = long_name_of(path)) return *long_name;
  const std::size_t cut = path.find_last_of("\\/");
  // Nothing above to ask about: no separator, a trailing one, a drive ("C:") or a server
  // ("\\server", never asked: that would go out to the network) above.
  if (cut == std::string::npos || cut == 0 || cut + 1 == path.size() || path[cut - 1] == ':' ||
      (path.starts_with("\\\\") && path.find_first_of("\\/", 2) >= cut)) {
    return path;
  }
  return LongPathForm(path.substr(0, cut), long_name_of) + path.substr(cut);
}

}  // namespace kova
