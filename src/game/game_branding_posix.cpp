#include <iterator>

#include "game/game_branding.h"

namespace kova::game {
namespace {

// The brand icon's ICO bytes, compiled in (src/ui/assets/telvora.ico).
constexpr std::uint8_t kBrandIcon[] = {
#include "brand_icon_bytes.inc"
};

}  // namespace

std::unique_ptr<IGameBranding> GameBranding::ForThisPlatform(LauncherLog& log) {
  return std::make_unique<NoGameBranding>();
}

std::vector<std::uint8_t> GameBranding::IconFile() {
  return {std::begin(kBrandIcon), std::end(kBrandIcon)};
}

}  // namespace kova::game
