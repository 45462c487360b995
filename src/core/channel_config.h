// The build's channel and its service, and the launcher's version: defined by the one small unit
// that the build generates from its settings (cmake/KovaChannel.cmake), so that a build of another
// channel or version compiles that unit alone and links it with the same libraries.
#pragma once

#include <string_view>

namespace kova::core::config {

extern const std::string_view kChannel;
extern const std::string_view kWebsite;
extern const std::string_view kCommunityLink;
extern const std::string_view kHeadHost;
extern const std::string_view kContentHost;
extern const std::string_view kGateUrl;
extern const std::string_view kReleaseKeyPem;
extern const std::string_view kStatusKeyPem;
// The informational version ("--version") and the launcher version that self-update compares
// releases against.
extern const std::string_view kVersion;
extern const std::string_view kLauncherVersion;

}  // namespace kova::core::config
