// The first, plain reader of canonical JSON: reads the grammar, then proves canonical form by
// re-encoding the tree and comparing bytes. Slow but obviously right; the fuzz targets compare
// the product's reader with it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text.h"
#include "updater/documents/canonical_json.h"
#include "updater/documents/json_value.h"
#include "updater/documents/updater_errors.h"

namespace kova::fuzzref {
namespace reference_detail {

using updater::JsonKind;
using updater::JsonValue;
using updater::RefusedException;

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline int LowerHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Grammar of the canonical subset. Order of keys, number form and choice of escapes are left
// to the re-encoding check, so the grammar only has to read what it is given.
class Reader {
 public:
  // Both views are kept, not copied, so the input and the name must outlive the reader; `what`
  // only appears in refusal messages.
  Reader(std::string_view bytes, std::string_view what) : bytes_(bytes), what_(what) {}

  JsonValue ReadDocument() { return ReadValue(0); }
  std::size_t Position() const { return pos_; }

 private:
  // The message reads like "fuzz is not canonical JSON: unexpected end at byte 5", where the
  // number is a byte offset.
  [[noreturn]] void Fail(std::string_view problem, std::size_t at) const {
    throw RefusedException(std::string(what_) + " is not canonical JSON: " + std::string(problem) +
                           " at byte " + std::to_string(at));
  }

  // Reaching the end of input here always throws, which lets callers advance pos_ after Peek
  // without a bounds check of their own.
  char Peek() const {
    if (pos_ >= bytes_.size()) Fail("unexpected end", bytes_.size());
    return bytes_[pos_];
  }

  void Expect(char c) {
    if (Peek() != c) Fail(std::string("expected '") + c + "'", pos_);
    ++pos_;
  }

  // Peek runs before the depth test, so an empty input reports "unexpected end" first; the
  // document is depth 0 and each array or object level adds one, so nesting past kMaxDepth fails.
  JsonValue ReadValue(int depth) {
    char c = Peek();
    if (depth > updater::CanonicalJson::kMaxDepth) Fail("nested too deeply", pos_);
    switch (c) {
      case '"':
        return JsonValue::String(ReadString());
      case '[':
        return ReadArray(depth);
      case '{':
        return ReadObject(depth);
      case 't':
        ReadLiteral("true");
        return JsonValue::Bool(true);
      case 'f':
        ReadLiteral("false");
        return JsonValue::Bool(false);
      case 'n':
        ReadLiteral("null");
        return JsonValue::Null();
      default:
        break;
    }
    // ReadInteger indexes bytes_[pos_] unchecked; that holds only because this test has just seen
    // '-' or a digit there.
    if (c == '-' || IsDigit(c)) return JsonValue::Integer(ReadInteger());
    Fail("unexpected character", pos_);
  }

  void ReadLiteral(std::string_view literal) {
    for (char c : literal) Expect(c);
  }

  std::int64_t ReadInteger() {
    bool negative = false;
    if (bytes_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    std::size_t start = pos_;
    while (pos_ < bytes_.size() && IsDigit(bytes_[pos_])) ++pos_;
    std::size_t digits = pos_ - start;
    if (digits == 0) Fail("a number without digits", pos_);
    // "0" alone passes and "01" fails; "-0" passes the grammar but re-encodes as "0" and is
    // refused at the final comparison.
    if (digits > 1 && bytes_[start] == '0') Fail("a number with a leading zero", pos_);
    if (pos_ < bytes_.size()) {
      char next = bytes_[pos_];
      if (next == '.' || next == 'e' || next == 'E') Fail("a number that is not an integer", pos_);
    }
    // Accumulate the magnitude unsigned; the negative limit is one more than the positive one.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    for (std::size_t i = start; i < pos_; ++i) {
      std::uint64_t d = static_cast<std::uint64_t>(bytes_[i] - '0');
      // The check is exact: magnitude*10+d fits iff magnitude <= floor((limit-d)/10); for
      // "9223372036854775808" the last step has magnitude 922337203685477580 and d 8, and
      // (limit-8)/10 is 922337203685477579, so it fails.
      if (magnitude > (limit - d) / 10) Fail("an integer out of range", pos_);
      magnitude = magnitude * 10 + d;
    }
    if (!negative) return static_cast<std::int64_t>(magnitude);
    // A magnitude of 2^63 cannot be negated as int64_t, so that one case returns INT64_MIN
    // directly.
    return magnitude == (std::uint64_t{1} << 63) ? INT64_MIN
                                                 : -static_cast<std::int64_t>(magnitude);
  }

  std::u16string ReadString() {
    ++pos_;  // opening quote
    std::u16string out;
    for (;;) {
      char c = Peek();
      ++pos_;
      if (c == '"') return out;
      // The reported offset is already one past the offending byte, because pos_ was advanced
      // first.
      if (static_cast<unsigned char>(c) < 0x20) Fail("a raw control character in a string", pos_);
      if (c != '\\') {
        // Each byte becomes one code unit; ReferenceParse has already refused any byte above 0x7F,
        // so this is plain ASCII.
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
        continue;
      }
      char e = Peek();
      ++pos_;
      switch (e) {
        case '"':
          out.push_back(u'"');
          break;
        case '\\':
          out.push_back(u'\\');
          break;
        case 'b':
          out.push_back(u'\b');
          break;
        case 'f':
          out.push_back(u'\f');
          break;
        case 'n':
          out.push_back(u'\n');
          break;
        case 'r':
          out.push_back(u'\r');
          break;
        case 't':
          out.push_back(u'\t');
          break;
        case 'u':
          out.push_back(ReadUnicodeEscape());
          break;
        default:
          // Escapes such as \/ land here and are refused, since the encoder never writes them.
          Fail("an escape the canonical form never writes", pos_);
      }
    }
  }

  char16_t ReadUnicodeEscape() {
    if (bytes_.size() - pos_ < 4) Fail("a short \\u escape", pos_);
    unsigned unit = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      int v = LowerHexValue(bytes_[pos_ + i]);
      if (v < 0) Fail("a \\u escape that is not lower-case hex", pos_);
      unit = unit * 16 + static_cast<unsigned>(v);
    }
    pos_ += 4;
    return static_cast<char16_t>(unit);
  }

  // A trailing comma as in "[1,]" reaches ReadValue with ']' and fails as an unexpected character.
  JsonValue ReadArray(int depth) {
    ++pos_;
    std::vector<JsonValue> items;
    if (Peek() == ']') {
      ++pos_;
      return JsonValue::Array(std::move(items));
    }
    for (;;) {
      items.push_back(ReadValue(depth + 1));
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      Expect(']');
      return JsonValue::Array(std::move(items));
    }
  }

  // Members keep input order; ordering is left to the encoder and the final byte comparison.
  JsonValue ReadObject(int depth) {
    ++pos_;
    std::vector<JsonValue::Member> members;
    std::unordered_set<std::u16string> keys;
    if (Peek() == '}') {
      ++pos_;
      return JsonValue::Object(std::move(members));
    }
    for (;;) {
      if (Peek() != '"') Fail("expected a key", pos_);
      std::u16string key = ReadString();
      Expect(':');
      JsonValue value = ReadValue(depth + 1);
      // The duplicate test comes after the value is read, so a fault inside the value is reported
      // first; this message carries no byte offset.
      if (!keys.insert(key).second) {
        throw RefusedException(std::string(what_) + ": duplicate JSON key '" +
                               text::Utf16ToUtf8(key) + "'");
      }
      members.emplace_back(updater::TextOfUnits(key), std::move(value));
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      Expect('}');
      return JsonValue::Object(std::move(members));
    }
  }

  std::string_view bytes_;
  std::string_view what_;
  std::size_t pos_ = 0;
};

inline void EncodeString(std::u16string_view units, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char16_t u : units) {
    switch (u) {
      case u'"':
        out += "\\\"";
        continue;
      case u'\\':
        out += "\\\\";
        continue;
      case u'\b':
        out += "\\b";
        continue;
      case u'\f':
        out += "\\f";
        continue;
      case u'\n':
        out += "\\n";
        continue;
      case u'\r':
        out += "\\r";
        continue;
      case u'\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (u < 0x20 || u > 0x7E) {
      out += "\\u";
      // Shifts 12, 8, 4 and 0 write the four hex digits most significant first.
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(u >> shift) & 0xF]);
    } else {
      out.push_back(static_cast<char>(u));
    }
  }
  out.push_back('"');
}

inline void EncodeValue(const JsonValue& value, std::string& out) {
  switch (value.Kind()) {
    case JsonKind::Null:
      out += "null";
      return;
    case JsonKind::Bool:
      out += value.AsBool() ? "true" : "false";
      return;
    case JsonKind::Integer:
      // std::to_string gives no plus sign and no leading zeros, which is the only number form the
      // comparison then accepts.
      out += std::to_string(value.Int());
      return;
    case JsonKind::String:
      EncodeString(value.String(), out);
      return;
    case JsonKind::Array: {
      out.push_back('[');
      bool first = true;
      for (const JsonValue& item : value.Items()) {
        if (!first) out.push_back(',');
        first = false;
        EncodeValue(item, out);
      }
      out.push_back(']');
      return;
    }
    case JsonKind::Object: {
      // Keys as UTF-16 code units, compared by code point here rather than as held.
      std::vector<std::pair<std::u16string, const JsonValue*>> members;
      members.reserve(value.Members().size());
      for (const auto& m : value.Members()) {
        members.emplace_back(updater::UnitsOfText(m.first), &m.second);
      }
      // Input {"b":1,"a":2} re-encodes with "a" first and so is refused; a stable sort is enough
      // because the reader has already refused duplicate keys.
      std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
        return updater::CanonicalJson::CompareCodePoints(a.first, b.first) < 0;
      });
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) out.push_back(',');
        first = false;
        EncodeString(key, out);
        out.push_back(':');
        EncodeValue(*member, out);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace reference_detail

// Same contract and messages as CanonicalJson::Parse.
inline updater::JsonValue ReferenceParse(std::string_view bytes, std::string_view what) {
  using namespace reference_detail;
  // This runs before any reading, so a non-ASCII byte always gets this message rather than a
  // grammar one.
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) > 0x7F)
      throw RefusedException(std::string(what) + " is not ASCII");
  }
  Reader reader(bytes, what);
  JsonValue value = reader.ReadDocument();
  // The value must be followed by exactly one byte, a newline; empty input never gets here because
  // Peek throws first, so bytes.back() has a byte to read.
  if (reader.Position() + 1 != bytes.size() || bytes.back() != '\n') {
    throw RefusedException(std::string(what) +
                           " bytes are not in canonical form (trailing data or no final newline)");
  }
  std::string encoded;
  EncodeValue(value, encoded);
  encoded.push_back('\n');
  // The encoding includes the final newline, so this one comparison catches key order, number form
  // and escape choice together.
  if (encoded != bytes) {
    throw RefusedException(std::string(what) + " bytes are not in canonical form");
  }
  return value;
}

}  // namespace kova::fuzzref
