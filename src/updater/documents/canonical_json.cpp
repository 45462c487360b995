#include "updater/documents/canonical_json.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <unordered_set>
#include <utility>
#include <vector>

#include "updater/documents/updater_errors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kova::updater {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int LowerHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Grammar of the canonical subset, proving canonical form as it reads: each key must follow the
// previous one in code-point order, and numbers and strings must be spelled as Encode spells
// them. A deviation is only noted, so that grammar errors, duplicate keys and trailing data
// are still reported first, as a re-encoding check after the read would.
class Reader {
 public:
  Reader(std::string_view bytes, std::string_view what, bool view, std::pmr::memory_resource& arena)
      : bytes_(bytes),
        what_(what),
        view_(view),
        arena_(&arena),
        item_scratch_(CanonicalJson::kMaxDepth + 1),
        member_scratch_(CanonicalJson::kMaxDepth + 1) {}

  JsonValue ReadDocument() { return ReadValue(0); }
  std::size_t Position() const { return pos_; }
  bool Canonical() const { return canonical_; }

 private:
  [[noreturn]] void Fail(std::string_view problem, std::size_t at) const {
    throw RefusedException(std::string(what_) + " is not canonical JSON: " + std::string(problem) +
                           " at byte " + std::to_string(at));
  }

  char Peek() const {
    if (pos_ >= bytes_.size()) Fail("unexpected end", bytes_.size());
    return bytes_[pos_];
  }

  void Expect(char c) {
    if (Peek() != c) Fail(std::string("expected '") + c + "'", pos_);
    ++pos_;
  }

  JsonValue ReadValue(int depth) {
    char c = Peek();
    if (depth > CanonicalJson::kMaxDepth) Fail("nested too deeply", pos_);
    switch (c) {
      case '"':
        return JsonValue::Text(ReadString());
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
      if (magnitude > (limit - d) / 10) Fail("an integer out of range", pos_);
      magnitude = magnitude * 10 + d;
    }
    if (!negative) return static_cast<std::int64_t>(magnitude);
    if (magnitude == 0) canonical_ = false;  // "-0" is written "0"
    return magnitude == (std::uint64_t{1} << 63) ? INT64_MIN
                                                 : -static_cast<std::int64_t>(magnitude);
  }

  // A byte Encode writes as itself: printable ASCII other than the quote and the backslash.
  static bool IsPlain(char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; }

  // The end of the run of plain bytes from `from`, eight bytes at a time while it lasts. The
  // whole document is ASCII here, so a byte is plain unless it is below 0x20, the quote, the
  // backslash or DEL.
  std::size_t PlainRunEnd(std::size_t from) const {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    // High bit set in each byte that is zero (and maybe in bytes after the first such byte,
    // which the scan never looks past).
    auto zero_bytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    std::size_t i = from;
#if defined(__SSE2__)
    // Sixteen at a time where the instructions are there (every x86-64 machine).
    const __m128i control = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i del = _mm_set1_epi8(0x7F);
    while (i + 16 <= bytes_.size()) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_.data() + i));
      const __m128i flagged =
          _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, control), _mm_cmpeq_epi8(v, quote)),
                       _mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, del)));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(flagged));
      if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
      i += 16;
    }
#endif
    while (i + 8 <= bytes_.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes_.data() + i, 8);
      const std::uint64_t flagged =
          ((word - kOnes * 0x20) & ~word & kHigh) | zero_bytes(word ^ (kOnes * '"')) |
          zero_bytes(word ^ (kOnes * '\\')) | zero_bytes(word ^ (kOnes * 0x7F));
      if (flagged != 0) return i + static_cast<std::size_t>(std::countr_zero(flagged) / 8);
      i += 8;
    }
    while (i < bytes_.size() && IsPlain(bytes_[i])) ++i;
    return i;
  }

  JsonText ReadString() {
    ++pos_;  // opening quote
    std::size_t run = PlainRunEnd(pos_);
    // Most strings are one plain run: their held form is their bytes.
    if (run < bytes_.size() && bytes_[run] == '"') {
      const std::string_view text = bytes_.substr(pos_, run - pos_);
      pos_ = run + 1;
      return view_ ? JsonText::Viewing(text) : JsonText(std::string(text));
    }
    std::string out;
    for (;;) {
      // Copy a run of plain bytes at once; anything else goes through the checks below.
      run = PlainRunEnd(pos_);
      out.append(bytes_.data() + pos_, run - pos_);
      pos_ = run;
      char c = Peek();
      ++pos_;
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) Fail("a raw control character in a string", pos_);
      if (c != '\\') {
        canonical_ = false;  // DEL, which Encode escapes
        out.push_back(c);
        continue;
      }
      char e = Peek();
      ++pos_;
      switch (e) {
        case '"':
        case '\\':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          const char16_t unit = ReadUnicodeEscape();
          // Encode uses \u only for what has neither a plain byte nor a short escape.
          if ((unit >= 0x20 && unit <= 0x7E) || unit == u'\b' || unit == u'\f' || unit == u'\n' ||
              unit == u'\r' || unit == u'\t') {
            canonical_ = false;
          }
          AppendTextUnit(out, unit);
          break;
        }
        default:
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

  // Lists and objects are collected in a buffer kept per depth and then moved into a list of
  // their exact size in the document's arena: no allocation of their own, none per doubling.
  template <class T>
  std::pmr::vector<T> TakeExact(std::vector<T>& scratch) const {
    std::pmr::vector<T> exact(std::make_move_iterator(scratch.begin()),
                              std::make_move_iterator(scratch.end()), arena_);
    scratch.clear();
    return exact;
  }

  JsonValue ReadArray(int depth) {
    ++pos_;
    if (Peek() == ']') {
      ++pos_;
      return JsonValue::Array({});
    }
    std::vector<JsonValue>& items = item_scratch_[static_cast<std::size_t>(depth)];
    items.clear();  // a refusal may have left it filled
    for (;;) {
      items.push_back(ReadValue(depth + 1));
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      Expect(']');
      return JsonValue::ArrayOf(TakeExact(items));
    }
  }

  [[noreturn]] void DuplicateKey(std::string_view key) const {
    throw RefusedException(std::string(what_) + ": duplicate JSON key '" + Utf8OfText(key) + "'");
  }

  JsonValue ReadObject(int depth) {
    ++pos_;
    if (Peek() == '}') {
      ++pos_;
      return JsonValue::Object({});
    }
    std::vector<JsonValue::Member>& members = member_scratch_[static_cast<std::size_t>(depth)];
    members.clear();
    // While the keys arrive in order, a repeat can only be the previous key. After the first
    // key out of order the object is not canonical; only then are its keys kept in a set, to
    // find a repeat anywhere.
    std::unordered_set<std::string> keys;
    bool in_order = true;
    for (;;) {
      if (Peek() != '"') Fail("expected a key", pos_);
      JsonText key = ReadString();
      Expect(':');
      JsonValue value = ReadValue(depth + 1);
      if (in_order && !members.empty()) {
        // Byte order of held text is code-point order.
        const int order = members.back().first.View().compare(key);
        if (order == 0) DuplicateKey(key);
        if (order > 0) {
          in_order = false;
          canonical_ = false;
          for (const auto& m : members) keys.emplace(m.first);
        }
      }
      if (!in_order && !keys.emplace(key).second) DuplicateKey(key);
      members.emplace_back(std::move(key), std::move(value));
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      Expect('}');
      return JsonValue::ObjectOf(TakeExact(members));
    }
  }

  std::string_view bytes_;
  std::string_view what_;
  bool view_;  // texts view bytes_ where they can
  std::pmr::memory_resource* arena_;  // where the lists are built
  std::size_t pos_ = 0;
  bool canonical_ = true;
  std::vector<std::vector<JsonValue>> item_scratch_;
  std::vector<std::vector<JsonValue::Member>> member_scratch_;
};

void EncodeUnit(char16_t u, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(u >> shift) & 0xF]);
}

void EncodeString(std::string_view text, std::string& out) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c >= 0x20 && c <= 0x7E) {
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x80) {
      EncodeUnit(static_cast<char16_t>(c), out);
    } else {
      // A non-ASCII code point: its UTF-16 units, each escaped.
      std::size_t end = i + 1;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
      for (char16_t u : UnitsOfText(text.substr(i, end - i))) EncodeUnit(u, out);
      i = end - 1;
    }
  }
  out.push_back('"');
}

void EncodeValue(const JsonValue& value, std::string& out) {
  switch (value.Kind()) {
    case JsonKind::Null:
      out += "null";
      return;
    case JsonKind::Bool:
      out += value.AsBool() ? "true" : "false";
      return;
    case JsonKind::Integer:
      out += std::to_string(value.Int());
      return;
    case JsonKind::String:
      EncodeString(value.Text(), out);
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
      std::vector<const JsonValue::Member*> members;
      members.reserve(value.Members().size());
      for (const auto& m : value.Members()) members.push_back(&m);
      std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
        return a->first.View() < b->first.View();  // byte order of held text is code-point order
      });
      out.push_back('{');
      bool first = true;
      for (const auto* m : members) {
        if (!first) out.push_back(',');
        first = false;
        EncodeString(m->first, out);
        out.push_back(':');
        EncodeValue(m->second, out);
      }
      out.push_back('}');
      return;
    }
  }
}

// The next code point of `s` at `i`, advancing `i`.
char32_t NextCodePoint(std::u16string_view s, std::size_t& i) {
  char16_t u = s[i++];
  if (u >= 0xD800 && u <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
    char16_t low = s[i++];
    return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00);
  }
  return u;
}

}  // namespace

namespace {

JsonValue ParseDocument(std::string_view bytes, std::string_view what, bool view) {
  if (!IsAscii(bytes)) throw RefusedException(std::string(what) + " is not ASCII");
  // The first block is sized for a tree about as large as the document; later ones grow.
  auto arena = std::make_unique<std::pmr::monotonic_buffer_resource>(
      std::max<std::size_t>(bytes.size(), 4096));
  Reader reader(bytes, what, view, *arena);  // goes before the arena its buffers use
  JsonValue value = reader.ReadDocument();
  value.OwnArena(std::move(arena));
  if (reader.Position() + 1 != bytes.size() || bytes.back() != '\n') {
    throw RefusedException(std::string(what) +
                           " bytes are not in canonical form (trailing data or no final newline)");
  }
  if (!reader.Canonical()) {
    throw RefusedException(std::string(what) + " bytes are not in canonical form");
  }
  return value;
}

}  // namespace

JsonValue CanonicalJson::Parse(std::string_view bytes, std::string_view what) {
  return ParseDocument(bytes, what, false);
}

JsonValue CanonicalJson::ParseViewing(std::string_view bytes, std::string_view what) {
  return ParseDocument(bytes, what, true);
}

std::string CanonicalJson::Encode(const JsonValue& value) {
  std::string out;
  EncodeValue(value, out);
  out.push_back('\n');
  return out;
}

int CanonicalJson::CompareCodePoints(std::u16string_view a, std::u16string_view b) noexcept {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ca = NextCodePoint(a, i);
    char32_t cb = NextCodePoint(b, j);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace kova::updater
