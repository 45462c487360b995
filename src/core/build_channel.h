// The build's channel and its compiled-in service: folder names, servers, trust roots and the
// outside links of each language.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/game_server.h"
#include "texts/texts.h"
#include "updater/documents/public_key.h"

namespace kova::core {

class BuildChannel {
 public:
  // This build's channel name ("live", "test" or "dev").
  static std::string_view Name();
  // "" for "live", "-" and the name for any other channel ("-" alone for none).
  static std::string SuffixOf(std::optional<std::string_view> channel);
  // "Launcher" and the channel's suffix.
  static std::string LauncherFolderName(std::optional<std::string_view> channel);
  // The channel's servers; a new list on each call.
  static std::vector<GameServer> Streams();
  static std::string_view HeadHost();
  static std::string_view ContentHost();
  // The gate's base address ("" when the build has none).
  static std::string_view GateHost();
};

enum class LauncherLink {
  Website = 0,
  News = 1,
  Features = 2,
  Rules = 3,
  Support = 4,
  Discord = 5
};

// The six outside links of one language.
class ChannelLinks {
 public:
  static constexpr std::size_t kCount = 6;

  // Throws ArgumentException "not a plain https link in its normal form: <link>" for the first
  // link that is not exactly its own normalised plain https form.
  ChannelLinks(std::string_view web_origin, const texts::Texts& texts,
               std::string_view community_link);

  // Throws ArgumentOutOfRangeException for a value outside the six.
  const std::string& Of(LauncherLink link) const;
  // In the order of LauncherLink.
  const std::array<std::string, kCount>& All() const { return links_; }

 private:
  std::array<std::string, kCount> links_;
};

// The compiled-in configuration of this build's channel.
class TestConfig {
 public:
  // A new pair of key rings on each call.
  static updater::TrustRoots Trust();
  static ChannelLinks Links(const texts::Texts& texts);
  static std::string_view Website();
  static std::string_view CommunityLink();
};

}  // namespace kova::core
