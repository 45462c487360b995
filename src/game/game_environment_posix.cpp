#include <string>

#include "game/game_environment.h"

extern char** environ;

namespace kova::game {

// A POSIX process has no separate user environment: the launcher's own stands in for it.
std::vector<EnvironmentVariable> GameEnvironment::ForThisUser() {
  std::string block;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    block += *entry;
    block += '\0';
  }
  block += '\0';
  return Parse(block);
}

}  // namespace kova::game
