#include "core/launcher_settings.h"

namespace kova::core {

// POSIX accounts have no security identifier.
std::string CurrentUserSidText() { return {}; }

}  // namespace kova::core
