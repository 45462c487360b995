// Standard base64 (RFC 4648 alphabet, '=' padding), strict where the platform's decoders are
// lenient: no whitespace, length a multiple of four, padding only at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

std::string EncodeBase64(std::string_view bytes);
std::string EncodeBase64(std::span<const std::uint8_t> bytes);

// The length of the encoding of `size` bytes.
constexpr std::size_t Base64Length(std::size_t size) { return (size + 2) / 3 * 4; }
// Writes the encoding into `out`, which has room for exactly Base64Length(bytes.size())
// characters: for secrets, which must not pass through a growing string.
void EncodeBase64To(std::span<const std::uint8_t> bytes, char* out);

// Throws kova::FormatException for any character outside the alphabet, a misplaced '=' or a
// length that is not a multiple of four. Bits of the last character that carry no data are
// ignored here; IsCanonicalBase64 is the check that they are zero.
std::string DecodeBase64(std::string_view text);

// Decodes and re-encodes to the same text (so unused low bits are zero).
bool IsCanonicalBase64(std::string_view text);

// The bytes of `text` when it is canonical base64, otherwise nothing: for protocols where each
// byte string has exactly one accepted encoding.
std::optional<std::vector<std::uint8_t>> DecodeCanonicalBase64(std::string_view text);

}  // namespace kova
