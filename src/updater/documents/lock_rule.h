// Which client files the launcher holds open while the game runs, and the one case folding of
// client names used everywhere in the launcher.
#pragma once

#include <string>
#include <string_view>

namespace kova::updater {

class LockRule {
 public:
  LockRule() = delete;

  // A-Z become a-z; every other character, non-ASCII ones included, is unchanged.
  static std::string AsciiFold(std::string_view text);

  // Direct files of "system" or "l2text" (any letter case, '/' or '\' separated), except logs,
  // desktop junk and the player's own files.
  static bool IsLocked(std::string_view path);
};

}  // namespace kova::updater
