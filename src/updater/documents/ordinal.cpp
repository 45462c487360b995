#include "updater/documents/ordinal.h"

#include <cstddef>
#include <cstdint>

namespace kova::updater {

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The first UTF-16 unit of the character that starts at `at`, or the byte itself when the text
// is not valid UTF-8 there.
std::uint32_t FirstUnitAt(std::string_view s, std::size_t at) {
  const auto tail = [&](std::size_t k) -> std::uint32_t {
    return at + k < s.size() ? static_cast<unsigned char>(s[at + k]) & 0x3Fu : 0;
  };
  const std::uint32_t lead = static_cast<unsigned char>(s[at]);
  if (lead < 0xC0) return lead;
  if (lead < 0xE0) return ((lead & 0x1Fu) << 6) | tail(1);
  if (lead < 0xF0) return ((lead & 0x0Fu) << 12) | (tail(1) << 6) | tail(2);
  const std::uint32_t c = ((lead & 0x07u) << 18) | (tail(1) << 12) | (tail(2) << 6) | tail(3);
  return c >= 0x10000 ? 0xD800 + ((c - 0x10000) >> 10) : c;
}

}  // namespace

bool Utf16Less(std::string_view a, std::string_view b) noexcept {
  std::size_t i = 0;
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() < b.size();
  // Back to the start of the character in which the texts differ.
  std::size_t start = i;
  while (start > 0 && IsContinuation(static_cast<unsigned char>(a[start]))) --start;
  const std::uint32_t ua = FirstUnitAt(a, start);
  const std::uint32_t ub = FirstUnitAt(b, start);
  if (ua != ub) return ua < ub;
  // Same lead surrogate: the rest compares as bytes do.
  return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
}

}  // namespace kova::updater
