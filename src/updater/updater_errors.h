// Placeholder for the updater's failure families until the full header lands.
#pragma once

#include <string>

#include "base/errors.h"

namespace kova::updater {

KOVA_DECLARE_EXCEPTION(RefusedException, Exception);
KOVA_DECLARE_EXCEPTION(HostUnreachableException, Exception);
KOVA_DECLARE_EXCEPTION(UpdateFailedException, Exception);

}  // namespace kova::updater
