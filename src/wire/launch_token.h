// The per-launch token: the pipe's name and the game's "-kova=" argument from a 16-byte nonce.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "wire/wire_layout.h"

namespace kova::game {

class LaunchToken {
 public:
  // 32 lower-case hex digits; ArgumentException "a nonce is 16 bytes" for another length.
  static std::string Hex(std::span<const std::uint8_t> nonce);
  // The pipe prefix and the hex digits (no namespace: the pipe server adds it).
  static std::string PipeName(std::span<const std::uint8_t> nonce, const WireLayout& layout);
  // The argument prefix, the hex digits, "." and the launcher's process id (1..4294967295).
  static std::string Argument(std::span<const std::uint8_t> nonce,
                              std::uint32_t launcher_process_id, const WireLayout& layout);
};

}  // namespace kova::game
