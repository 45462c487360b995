// Encoders and decoders of the game pipe's frames. Encoders throw ArgumentException for bad
// arguments; decoders never throw for bad content and return a problem text instead.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/secret_bytes.h"
#include "wire/frame.h"
#include "wire/wire_layout.h"

namespace kova::game {

inline constexpr std::size_t kBeatHeaderLength = 96;
inline constexpr std::size_t kBeatMaxQuote = 256;
inline constexpr std::size_t kBeatMaxSignature = 520;
inline constexpr std::size_t kBeatMaxLength = kBeatHeaderLength + kBeatMaxQuote + kBeatMaxSignature;

class PipeProtocol {
 public:
  // The 32 bytes of a control frame.
  static std::vector<std::uint8_t> Encode(const Frame& frame, const WireLayout& layout);

  // A masked LOGIN frame of layout.LoginLength() bytes. It carries the password and the ticket,
  // so it is returned as a secret.
  static SecretBytes EncodeLogin(std::span<const std::uint8_t> nonce,
                                 std::span<const std::uint8_t> account,
                                 std::span<const std::uint8_t> password,
                                 std::span<const std::uint8_t> ticket, const WireLayout& layout);

  static std::vector<std::uint8_t> EncodeBeat(std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> gate_nonce,
                                              std::span<const std::uint8_t> ak_id,
                                              std::span<const std::uint8_t> quote,
                                              std::span<const std::uint8_t> signature,
                                              const WireLayout& layout);

  // One control frame from the first `count` bytes of `bytes`. True with the frame and an empty
  // problem, or false with no frame and the problem text.
  static bool TryDecode(std::span<const std::uint8_t> bytes, std::int64_t count,
                        const WireLayout& layout, std::optional<Frame>& frame,
                        std::string& problem);

  // The header of a BEAT frame of `count` bytes, checked against its body lengths.
  static bool TryDecodeBeat(std::span<const std::uint8_t> bytes, std::int64_t count,
                            const WireLayout& layout, std::optional<Frame>& frame,
                            std::string& problem);

  // Empty when a quote and a signature of these lengths may stand in one BEAT.
  static std::string BeatLengthProblem(std::uint64_t quote_length, std::uint64_t signature_length);

  static bool IsAllZero(std::span<const std::uint8_t> bytes);
  static bool HasMagic(std::span<const std::uint8_t> bytes, const WireLayout& layout);
};

}  // namespace kova::game
