/*
 * Encodes and strictly decodes standard base64. Encoding works through whole 3-byte groups, each
 * giving four characters, and then pads a one- or two-byte tail. Decoding strips up to two
 * trailing '=' and feeds 6-bit values into an accumulator, emitting a byte whenever eight bits are
 * ready. The canonical checks decode and then re-encode, so spare bits that decoding ignored make
 * the text differ.
 */
#include "base/crypto/base64.h"

#include "base/errors.h"

namespace kova {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void EncodeBase64To(std::span<const std::uint8_t> bytes, char* out) {
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Packs three bytes into 24 bits; each output character takes 6 of them, highest first.
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  // The tail is filled out with zero bits: one byte gives two characters plus "==", and two bytes
  // give three plus "=".
  const unsigned v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
  *out++ = kAlphabet[v >> 18];
  *out++ = kAlphabet[(v >> 12) & 63];
  *out++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  *out = '=';
}

std::string EncodeBase64(std::string_view bytes) {
  return EncodeBase64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0)
    throw FormatException("the base64 text's length is not a multiple of 4");
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned acc = 0;
  int bits = 0;
  // On empty text, size and pad are both 0, so the loop never runs and the result is empty.
  for (std::size_t i = 0; i < text.size() - pad; ++i) {
    int v = ValueOf(text[i]);
    if (v < 0) throw FormatException("the base64 text holds a character outside its alphabet");
    // Only the last 24 bits are kept, which stops the shift from overflowing.
    acc = (acc << 6 | static_cast<unsigned>(v)) & 0xFFFFFF;
    bits += 6;
    // Spare tail bits stay in acc and are never emitted: "Zm8" gives 18 bits, of which 16 make two
    // bytes and 2 are left over.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
  std::string out(Base64Length(bytes.size()), '\0');
  EncodeBase64To(bytes, out.data());
  return out;
}

std::optional<std::vector<std::uint8_t>> DecodeCanonicalBase64(std::string_view text) {
  try {
    std::string bytes = DecodeBase64(text);
    // Re-encoding exposes non-zero spare bits, which DecodeBase64 accepts, such as those in
    // "Zh==".
    if (EncodeBase64(bytes) != text) return std::nullopt;
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  } catch (const FormatException&) {
    return std::nullopt;
  }
}

bool IsCanonicalBase64(std::string_view text) {
  try {
    return EncodeBase64(DecodeBase64(text)) == text;
  } catch (const FormatException&) {
    return false;
  }
}

}  // namespace kova
