/*
 * Turns a 16-byte launch nonce into 32 lower-case hex digits and puts a WireLayout prefix before
 * them for the pipe name and for the game argument.
 */
#include "wire/launch_token.h"

#include "base/errors.h"

namespace kova::game {

std::string LaunchToken::Hex(std::span<const std::uint8_t> nonce) {
  if (nonce.size() != 16) throw ArgumentException("a nonce is 16 bytes");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(32);
  for (std::uint8_t b : nonce) {
    // High nibble first: byte 0xA5 becomes "a5".
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0f];
  }
  return hex;
}

std::string LaunchToken::PipeName(std::span<const std::uint8_t> nonce, const WireLayout& layout) {
  return layout.PipePrefix() + Hex(nonce);
}

std::string LaunchToken::Argument(std::span<const std::uint8_t> nonce,
                                  std::uint32_t launcher_process_id, const WireLayout& layout) {
  std::string hex = Hex(nonce);
  // Hex runs first, so a wrong nonce length is reported even when the process id is also 0.
  if (launcher_process_id == 0) throw ArgumentException("a process id is 1..4294967295");
  return layout.ArgumentPrefix() + hex + "." + std::to_string(launcher_process_id);
}

}  // namespace kova::game
