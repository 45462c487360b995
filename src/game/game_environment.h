// The game's environment and command line: the player's own fresh environment with the
// compatibility layer "RunAsInvoker", so that the game never asks for administrator rights.
//
//   auto block = GameEnvironment::Block(GameEnvironment::ForThisUser());
//   std::string line = GameEnvironment::CommandLine(exe, "-kova=...");
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace kova::game {

// A failure while the environment is built; `Error` is a Windows error code (87, the
// invalid-parameter code, for the launcher's own checks).
class GameEnvironmentException : public Exception {
 public:
  GameEnvironmentException(int error, std::string message)
      : Exception(std::move(message)), error_(error) {}
  std::string_view TypeName() const noexcept override { return "GameEnvironmentException"; }
  int Error() const noexcept { return error_; }

 private:
  int error_;
};

using EnvironmentVariable = std::pair<std::string, std::string>;  // name, value (UTF-8)

class GameEnvironment {
 public:
  GameEnvironment() = delete;

  static constexpr int kInvalidParameter = 87;
  // Both the user's block and the game's are capped at this many UTF-16 characters.
  static constexpr std::size_t kMaxCharacters = 1'048'576;

  // The current user's variables in block order: on Windows the user's default environment
  // (not this process's), elsewhere this process's environment.
  static std::vector<EnvironmentVariable> ForThisUser();

  // The variables of a native block of UTF-16 entries, each ended by NUL, the block by an
  // empty entry.
  static std::vector<EnvironmentVariable> Read(const char16_t* block);

  // Entries "name=value", each ended by NUL, the block ended by an empty entry. A name may begin
  // with "=" (the per-drive folders of Windows).
  static std::vector<EnvironmentVariable> Parse(std::string_view block);

  // The game's block: per-drive entries and the player's own __COMPAT_LAYER dropped, the first
  // of names equal but for letter case kept, __COMPAT_LAYER=RunAsInvoker added, sorted by name
  // ignoring case, each entry ended by NUL and the block by one more NUL.
  static std::string Block(const std::vector<EnvironmentVariable>& variables);

  // The quoted program path, a blank and the arguments. ArgumentException for a path with a
  // double quote, which cannot be quoted.
  static std::string CommandLine(std::string_view program, std::string_view arguments);

  // The arguments a Windows program's runtime makes of a command line (program name first),
  // for platforms whose processes take an argument vector.
  static std::vector<std::string> SplitCommandLine(std::string_view line);
};

}  // namespace kova::game
