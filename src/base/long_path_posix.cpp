/*
 * LongPathForm without a lookup: on POSIX every path comes back exactly as given.
 */
#include "base/long_path.h"

namespace kova {

std::string LongPathForm(const std::string& path) { return path; }

}  // namespace kova
