/*
 * Builds, outside Windows, a presence that does nothing at all.
 */
#include "game/discord_presence.h"

namespace kova::game {

std::unique_ptr<IDiscordPresence> DiscordPresence::ForThisPlatform(LauncherLog& log) {
  return std::make_unique<NoDiscordPresence>();
}

}  // namespace kova::game
