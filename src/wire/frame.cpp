/*
 * Names frame types for messages and holds a control frame's type, A, B and 16-byte launch nonce,
 * comparing nonces in time that does not depend on where they differ.
 */
#include "wire/frame.h"

#include <algorithm>

#include "base/errors.h"

namespace kova::game {

std::string NameOf(FrameType type) {
  switch (type) {
    case FrameType::Hello:
      return "Hello";
    case FrameType::Welcome:
      return "Welcome";
    case FrameType::Held:
      return "Held";
    case FrameType::Released:
      return "Released";
    case FrameType::Kill:
      return "Kill";
    case FrameType::World:
      return "World";
    case FrameType::Login:
      return "Login";
    case FrameType::LoginAck:
      return "LoginAck";
    case FrameType::Beat:
      return "Beat";
  }
  // Values without an enumerator fall through the switch, so FrameType 12 gives "12".
  return std::to_string(static_cast<std::uint32_t>(type));
}

Frame::Frame(FrameType type, std::uint32_t a, std::uint32_t b, std::span<const std::uint8_t> nonce)
    : type_(type), a_(a), b_(b) {
  // The length check comes before the copy, so a constructed frame's nonce_ is filled completely
  // from the caller's bytes.
  if (nonce.size() != nonce_.size()) throw ArgumentException("a nonce is 16 bytes");
  std::copy(nonce.begin(), nonce.end(), nonce_.begin());
}

bool Frame::HasNonce(std::span<const std::uint8_t> nonce) const {
  if (nonce.size() != nonce_.size()) return false;
  // Accumulate every difference so the loop never ends early.
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < nonce_.size(); ++i) diff = diff | (nonce[i] ^ nonce_[i]);
  return diff == 0;
}

std::string Frame::ToString() const {
  return NameOf(type_) + "(" + std::to_string(a_) + ", " + std::to_string(b_) + ")";
}

}  // namespace kova::game
