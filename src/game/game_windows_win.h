// The game's windows over user32: every message goes with SMTO_ABORTIFHUNG and a 2-second limit.
#pragma once

#include "game/game_branding.h"

namespace kova::game {

class Win32GameWindows final : public IGameWindows {
 public:
  static constexpr unsigned kMessageLimitMs = 2000;

  std::vector<GameWindow> TopLevel() override;
  std::optional<std::string> ReadTitle(WindowHandle window) override;
  int IconSide(IconKind kind) override;
  bool SetTitle(WindowHandle window, std::string_view text) override;
  std::optional<IconHandle> GetIcon(WindowHandle window, IconKind kind) override;
  bool SetIcon(WindowHandle window, IconKind kind, IconHandle icon) override;
  IconHandle CreateIcon(std::span<const std::uint8_t> image, int side) override;
  void DestroyIcon(IconHandle icon) override;
};

}  // namespace kova::game
