#include "base/errors.h"
#include "game/game_branding.h"

namespace kova::game {

std::unique_ptr<IGameBranding> GameBranding::ForThisPlatform(LauncherLog& log) {
  return std::make_unique<NoGameBranding>();
}

// No resource section here: the program carries no brand icon on this platform.
std::vector<std::uint8_t> GameBranding::IconFile() {
  throw InvalidOperationException("no resource " + std::string(kBrandIconResource));
}

}  // namespace kova::game
