/*
 * Static accessors return this build's compiled-in channel values and its single server.
 * ChannelLinks builds the six outside links from the web origin, the language's site path and the
 * community link. It then checks each link by parsing it and requiring plain https that already
 * equals its own normalised form. TestConfig feeds the compiled-in origin and community link into
 * ChannelLinks, and builds trust roots by parsing the two compiled-in PEM keys.
 */
#include "core/build_channel.h"

#include "base/errors.h"
#include "core/channel_config.h"
#include "core/outside_browser.h"
#include "core/web_link.h"

namespace kova::core {

std::string_view BuildChannel::Name() { return config::kChannel; }

std::string BuildChannel::SuffixOf(std::optional<std::string_view> channel) {
  // The comparison is case-sensitive: only "live" gives "", so "Live" gives "-Live" and a missing
  // channel gives "-".
  if (channel && *channel == "live") return "";
  return "-" + std::string(channel.value_or(""));
}

std::string BuildChannel::LauncherFolderName(std::optional<std::string_view> channel) {
  return "Launcher" + SuffixOf(channel);
}

std::vector<GameServer> BuildChannel::Streams() {
  return {GameServer("interlude", "Solmere", {std::string(config::kHeadHost)},
                     {std::string(config::kContentHost)}, true)};
}

std::string_view BuildChannel::HeadHost() { return config::kHeadHost; }
std::string_view BuildChannel::ContentHost() { return config::kContentHost; }
std::string_view BuildChannel::GateHost() { return config::kGateUrl; }

ChannelLinks::ChannelLinks(std::string_view web_origin, const texts::Texts& texts,
                           std::string_view community_link) {
  const std::string website = std::string(web_origin) + std::string(texts.SITE_PATH);
  // The order follows LauncherLink. Features and Rules share one address, and Support and Discord
  // both use the community link.
  links_ = {website,
            website + "/news",
            website + "/features",
            website + "/features",
            std::string(community_link),
            std::string(community_link)};
  for (const std::string& link : links_) {
    const std::optional<WebLink> parsed = WebLink::Parse(link);
    if (!parsed || !OutsideBrowser::IsPlainHttps(*parsed) || parsed->Normalised() != link) {
      throw ArgumentException("not a plain https link in its normal form: " + link);
    }
  }
}

const std::string& ChannelLinks::Of(LauncherLink link) const {
  const auto index = static_cast<std::size_t>(link);
  // A negative enum value such as -1 becomes a huge size_t, so this one check covers both ends of
  // the range.
  if (index >= kCount) {
    throw ArgumentOutOfRangeException("link " + std::to_string(static_cast<int>(link)) +
                                      " is not one of the six outside links");
  }
  return links_[index];
}

updater::TrustRoots TestConfig::Trust() {
  // The release ring and the status ring come from different PEM constants. Each call parses them
  // again.
  return updater::TrustRoots(
      updater::KeyRing({updater::KovaPublicKey::FromPem(config::kReleaseKeyPem)}),
      updater::KeyRing({updater::KovaPublicKey::FromPem(config::kStatusKeyPem)}));
}

ChannelLinks TestConfig::Links(const texts::Texts& texts) {
  return ChannelLinks(config::kWebsite, texts, config::kCommunityLink);
}

std::string_view TestConfig::Website() { return config::kWebsite; }
std::string_view TestConfig::CommunityLink() { return config::kCommunityLink; }

}  // namespace kova::core
