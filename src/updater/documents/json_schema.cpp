/*
 * Implements Schema's key-set and lower-case hex checks on parsed JsonValue trees. Keys passes
 * both list forms to CheckKeys as spans. CheckKeys tries a one-pass bitmask check, and only when
 * that fails does it rescan to name the first fault through the caller's error function. IsHex on
 * bytes uses a static lookup table, preceded by a 16-byte SSE2 loop where available; the UTF-16
 * form compares character by character.
 */
#include "updater/documents/json_schema.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/text.h"
#include "updater/documents/updater_errors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kova::updater {
namespace {

// Either way control never returns, so code after a Raise call is never reached.
[[noreturn]] void Raise(const Schema::ErrorFn& error, const std::string& message) {
  error(message);
  // An error function that returns is a programming error; still refuse.
  throw RefusedException(message);
}

using KeySpan = std::span<const std::string_view>;

bool Contains(KeySpan keys, std::string_view key) {
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return k == key; });
}

// Sorts a copy, so the message lists keys alphabetically whatever order the caller gave: {"kind",
// "a"} reads "a, kind".
std::string ExactMessage(std::string_view where, KeySpan required_keys) {
  Schema::KeyList required(required_keys.begin(), required_keys.end());
  std::sort(required.begin(), required.end());
  std::string message(where);
  message += " must have exactly the keys ";
  for (std::size_t i = 0; i < required.size(); ++i) {
    if (i != 0) message += ", ";
    message += required[i];
  }
  return message;
}

template <class Char>
bool IsLowerHex(std::basic_string_view<Char> text, std::size_t length) noexcept {
  if (text.size() != length) return false;
  return std::all_of(text.begin(), text.end(),
                     [](Char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The same for bytes, by table: documents hold hundreds of thousands of hashes.
bool IsLowerHexBytes(std::string_view text, std::size_t length) noexcept {
  // Built once on first use; only the sixteen bytes 0-9 and a-f are true.
  static const std::array<bool, 256> kHex = [] {
    std::array<bool, 256> hex{};
    for (char c : std::string_view("0123456789abcdef")) hex[static_cast<unsigned char>(c)] = true;
    return hex;
  }();
  if (text.size() != length) return false;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen at a time where the instructions are there (every x86-64 machine). Bytes from 0x80
  // compare as negative, below every range.
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('a' - 1)),
                                         _mm_cmplt_epi8(v, _mm_set1_epi8('f' + 1)));
    // Each compare sets a lane to all ones when it holds, so the mask is 0xFFFF only when all 16
    // bytes are digits or a-f. A 64-character hash takes four blocks and leaves no tail.
    if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) return false;
  }
#endif
  // The tail, or every byte when SSE2 is absent, goes through the table.
  for (; i < text.size(); ++i) {
    if (!kHex[static_cast<unsigned char>(text[i])]) return false;
  }
  return true;
}

void CheckKeys(const JsonValue& obj, std::string_view where, KeySpan required, KeySpan optional,
               const Schema::ErrorFn& error, KeyCheck check) {
  if (obj.Kind() != JsonKind::Object) Raise(error, std::string(where) + " is not an object");
  // One pass over the members for the common case, that all is well: each member is a listed
  // key, and the required ones found cover the list. Any other case is judged below, which
  // names the first fault.
  if (required.size() <= 64) {
    // Bit i stands for required[i]. The 64 case is set apart because shifting a 64-bit one by 64
    // is undefined. With required {"kind", "a"}, all is 0b11.
    const std::uint64_t all =
        required.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << required.size()) - 1;
    std::uint64_t found = 0;
    bool known = true;
    for (const auto& member : obj.Members()) {
      const std::string_view key = member.first;
      const auto it = std::find(required.begin(), required.end(), key);
      if (it != required.end()) {
        // A repeated member sets the same bit again, so only coverage of the required list is
        // measured.
        found |= std::uint64_t{1} << (it - required.begin());
      } else if (!Contains(optional, key)) {
        known = false;
        break;
      }
    }
    // Lists of more than 64 required keys skip straight to the rescan.
    if (known && found == all) return;
  }
  // Missing keys are reported before unknown ones, the first missing in required order. Under
  // kExact both cases give the same sorted message.
  for (std::string_view key : required) {
    if (obj.Find(key) != nullptr) continue;
    if (check == KeyCheck::kExact) Raise(error, ExactMessage(where, required));
    Raise(error, std::string(where) + " lacks " + std::string(key));
  }
  // Unknown keys are reported in member order; the held key text goes through Utf8OfText before it
  // enters the message.
  for (const auto& [key, value] : obj.Members()) {
    if (Contains(required, key) || Contains(optional, key)) continue;
    if (check == KeyCheck::kExact) Raise(error, ExactMessage(where, required));
    Raise(error, std::string(where) + " has unknown key " + Utf8OfText(key));
  }
}

}  // namespace

void Schema::Refuse(const std::string& message) { throw RefusedException(message); }

void Schema::Keys(const JsonValue& obj, std::string_view where, const KeyList& required,
                  const KeyList& optional, const ErrorFn& error, KeyCheck check) {
  CheckKeys(obj, where, required, optional, error, check);
}

void Schema::Keys(const JsonValue& obj, std::string_view where,
                  std::initializer_list<std::string_view> required,
                  std::initializer_list<std::string_view> optional, const ErrorFn& error,
                  KeyCheck check) {
  CheckKeys(obj, where, KeySpan(required.begin(), required.size()),
            KeySpan(optional.begin(), optional.size()), error, check);
}

bool Schema::IsHex(std::u16string_view text, std::size_t length) noexcept {
  return IsLowerHex(text, length);
}

bool Schema::IsHex(std::string_view text, std::size_t length) noexcept {
  return IsLowerHexBytes(text, length);
}

// A non-String fails on kind. Hex characters are ASCII, so the held text can be checked as bytes.
bool Schema::IsHex64(const JsonValue& value) noexcept {
  return value.Kind() == JsonKind::String && IsHex(std::string_view(value.Text()), 64);
}

}  // namespace kova::updater
