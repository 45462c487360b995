// The gate that the elevated registration run talks to, defined by the build's generated channel
// unit (see core/channel_config.h).
#pragma once

#include <string_view>

namespace kova::tpm::config {

extern const std::string_view kGateUrl;

}  // namespace kova::tpm::config
