// The game's retail default Option.ini, written when the player's file is missing or not text.
#pragma once

#include <string>

namespace kova::updater {

class RetailOptionIni {
 public:
  RetailOptionIni() = delete;
  // The file's bytes; throws InvalidOperationException when the compiled-in text is not the
  // retail one (its length or SHA-256 differs).
  static std::string Bytes();
};

}  // namespace kova::updater
