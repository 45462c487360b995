// The channel's own CA, defined by the build's generated channel unit (see core/channel_config.h).
#pragma once

#include <string_view>

namespace kova::updater::detail::config {

// PEM text of the channel's own CA; empty when the channel's hosts use public certificates.
extern const std::string_view kChannelCaPem;

}  // namespace kova::updater::detail::config
