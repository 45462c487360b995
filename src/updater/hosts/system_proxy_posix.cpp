/*
 * Reports no system proxy settings, so libcurl's reading of the environment stands.
 */
#include "updater/hosts/system_proxy.h"

namespace kova::updater {

std::optional<SystemProxy> ReadSystemProxy() { return std::nullopt; }

}  // namespace kova::updater
