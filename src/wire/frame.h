// The game pipe's frame types and a decoded (or to-be-encoded) control frame.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kova::game {

enum class FrameType : std::uint32_t {
  Hello = 1,     // guard: A = game pid, B = guard protocol 1..4
  Welcome = 2,   // launcher: A = launcher pid, B = game pid
  Held = 3,      // guard: A = files held, B = files it failed to hold
  Released = 4,  // launcher: A = files closed (0 = kept)
  Kill = 5,      // launcher: A = 1
  World = 6,     // launcher: A = server id
  Login = 7,     // launcher: A = account length, B = password length
  LoginAck = 8,  // guard: A = 0 when the game's login function was found
  Beat = 9,      // launcher: A = quote length, B = signature length
};

inline constexpr std::uint32_t kFrameTypeCount = 9;

// The member name ("LoginAck"); an unnamed value gives its decimal number.
std::string NameOf(FrameType type);

using LaunchNonce = std::array<std::uint8_t, 16>;

class Frame {
 public:
  // Throws ArgumentException "a nonce is 16 bytes" for any other length.
  Frame(FrameType type, std::uint32_t a, std::uint32_t b, std::span<const std::uint8_t> nonce);

  FrameType Type() const { return type_; }
  std::uint32_t A() const { return a_; }
  std::uint32_t B() const { return b_; }
  const LaunchNonce& Nonce() const { return nonce_; }

  // Same length and contents; the time taken does not depend on where the contents differ.
  bool HasNonce(std::span<const std::uint8_t> nonce) const;

  // "Hello(4242, 4)".
  std::string ToString() const;

  friend bool operator==(const Frame&, const Frame&) = default;

 private:
  FrameType type_;
  std::uint32_t a_;
  std::uint32_t b_;
  LaunchNonce nonce_{};
};

}  // namespace kova::game
