/*
 * JsonValue holds one parsed node as a variant of bool, integer, text, item list or member list; a
 * default value, the shared Null, holds none of these. String text is kept as UTF-8 bytes in which
 * an unpaired UTF-16 surrogate keeps its own three-byte form, so a lone surrogate from a document
 * is kept, not lost. TextOfUnits and UnitsOfText convert between that form and code units, and
 * Utf8OfText rebuilds the text only when such a surrogate form is present. Lists may live in a
 * monotonic arena that the root value takes over through OwnArena and frees after its tree.
 * Accessors do not throw on a kind mismatch; they return false, 0, empty text, an empty list or
 * the shared Null.
 */
#include "updater/documents/json_value.h"

#include <cstring>
#include <new>

#include "base/text.h"

namespace kova::updater {
namespace {

// The shared empty list that Items and Members return for other kinds, so callers can loop without
// testing the kind first.
template <class T>
const T& Empty() {
  static const T empty{};
  return empty;
}

// Encodes by range into one to four bytes; U+00E9 becomes C3 A9. Surrogate values are not
// excluded, so U+D800 becomes the three bytes ED A0 80, the held form of a lone surrogate.
void AppendCodePoint(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

bool IsAscii(std::string_view bytes) noexcept {
  // Loads eight bytes at a time through memcpy, which needs no alignment, and tests all their top
  // bits at once. The loop after it takes the last 0..7 bytes.
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if ((word & kHighBits) != 0) return false;
  }
  for (; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  }
  return true;
}

std::string_view NameOf(JsonKind kind) {
  switch (kind) {
    case JsonKind::Null:
      return "Null";
    case JsonKind::Bool:
      return "Bool";
    case JsonKind::Integer:
      return "Integer";
    case JsonKind::String:
      return "String";
    case JsonKind::Array:
      return "Array";
    case JsonKind::Object:
      return "Object";
  }
  // Reached only for a value outside the enumerators.
  return "Null";
}

void AppendTextUnit(std::string& text, char16_t unit) {
  const std::size_t n = text.size();
  // A lone lead surrogate is held as 0xED 0xA0..0xAF 0x80..0xBF.
  if (unit >= 0xDC00 && unit <= 0xDFFF && n >= 3 && text[n - 3] == '\xED' &&
      (static_cast<unsigned char>(text[n - 2]) & 0xF0) == 0xA0) {
    // Rebuilds the held lead from its three bytes, then replaces them with the pair's four-byte
    // form. Lead D83D, held as ED A0 BD, followed by trail DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600. A trail with no held lead before it is stored on its own.
    const char32_t lead = 0xD000 | ((static_cast<char32_t>(text[n - 2]) & 0x3F) << 6) |
                          (static_cast<char32_t>(text[n - 1]) & 0x3F);
    text.resize(n - 3);
    AppendCodePoint(text, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
    return;
  }
  AppendCodePoint(text, unit);
}

std::string TextOfUnits(std::u16string_view units) {
  std::string out;
  // Each unit takes at least one byte, so the unit count is a lower bound on the size.
  out.reserve(units.size());
  for (char16_t unit : units) AppendTextUnit(out, unit);
  return out;
}

std::u16string UnitsOfText(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // Decodes by the lead byte alone, taking continuation bytes as they come. A held surrogate
  // decodes back to its single unit, and code points from 0x10000 split into a pair: U+1F600 gives
  // D83D DE00.
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    auto next = [&] { return static_cast<char32_t>(static_cast<unsigned char>(text[i++]) & 0x3F); };
    char32_t c;
    ++i;
    if (lead < 0x80) {
      c = lead;
    } else if (lead < 0xE0) {
      c = (char32_t{lead} & 0x1F) << 6;
      c |= next();
    } else if (lead < 0xF0) {
      c = (char32_t{lead} & 0x0F) << 12;
      c |= next() << 6;
      c |= next();
    } else {
      c = (char32_t{lead} & 0x07) << 18;
      c |= next() << 12;
      c |= next() << 6;
      c |= next();
    }
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string Utf8OfText(std::string_view text) {
  // A surrogate's three bytes start 0xED 0xA0..0xBF; any other held text is already UTF-8.
  for (std::size_t i = text.find('\xED'); i != std::string_view::npos && i + 1 < text.size();
       i = text.find('\xED', i + 1)) {
    // A byte from A0 upward after ED marks a held surrogate. Only then is the text rebuilt through
    // code units; otherwise it is copied as it is.
    if (static_cast<unsigned char>(text[i + 1]) >= 0xA0) {
      return text::Utf16ToUtf8(UnitsOfText(text));
    }
  }
  return std::string(text);
}

const JsonValue& JsonValue::Null() {
  static const JsonValue null;
  return null;
}

JsonValue JsonValue::Bool(bool value) {
  JsonValue v;
  v.data_.emplace<bool>(value);
  return v;
}

JsonValue JsonValue::Integer(std::int64_t value) {
  JsonValue v;
  v.data_.emplace<std::int64_t>(value);
  return v;
}

JsonValue JsonValue::String(std::u16string_view units) { return Text(TextOfUnits(units)); }

JsonValue JsonValue::StringUtf8(std::string_view utf8) {
  // Invalid UTF-8 reads as U+FFFD, as the conversion to code units reads it.
  if (IsAscii(utf8)) return Text(std::string(utf8));
  return String(text::Utf8ToUtf16(utf8));
}

JsonValue JsonValue::Text(JsonText text) {
  JsonValue v;
  v.data_.emplace<JsonText>(std::move(text));
  return v;
}

JsonValue JsonValue::Array(std::vector<JsonValue> items) {
  return ArrayOf(
      ItemList(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())));
}

JsonValue JsonValue::Object(std::vector<Member> members) {
  return ObjectOf(
      MemberList(std::make_move_iterator(members.begin()), std::make_move_iterator(members.end())));
}

JsonValue JsonValue::ArrayOf(ItemList items) {
  JsonValue v;
  v.data_.emplace<ItemList>(std::move(items));
  return v;
}

JsonValue JsonValue::ObjectOf(MemberList members) {
  JsonValue v;
  v.data_.emplace<MemberList>(std::move(members));
  return v;
}

// Destroying first frees any arena the old value owned before the other value is moved in.
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    // Not the lists' own assignment, which would move each element into this value's resource.
    this->~JsonValue();
    ::new (this) JsonValue(std::move(other));
  }
  return *this;
}

JsonValue::~JsonValue() {
  if (!owns_arena_) return;
  // Read before clearing, because once the list is gone, so is the allocator that names the arena.
  std::pmr::memory_resource* arena = ListResource();
  data_.emplace<std::monostate>();  // the tree goes before the memory it lives in
  delete static_cast<std::pmr::monotonic_buffer_resource*>(arena);
}

std::pmr::memory_resource* JsonValue::ListResource() const noexcept {
  if (const auto* items = std::get_if<ItemList>(&data_)) return items->get_allocator().resource();
  if (const auto* members = std::get_if<MemberList>(&data_)) {
    return members->get_allocator().resource();
  }
  return nullptr;
}

// Takes ownership only of the arena that this value's own list allocates from, and only once. Any
// other pointer stays with the unique_ptr and is freed when it leaves scope.
void JsonValue::OwnArena(std::unique_ptr<std::pmr::monotonic_buffer_resource> arena) noexcept {
  if (arena && !owns_arena_ && ListResource() == arena.get()) {
    arena.release();
    owns_arena_ = true;
  }
}

// A non-Bool node reads as false, just as a non-Integer node reads as 0 and a non-string node
// reads as empty text below.
bool JsonValue::AsBool() const noexcept {
  const bool* b = std::get_if<bool>(&data_);
  return b != nullptr && *b;
}

std::int64_t JsonValue::Int() const noexcept {
  const std::int64_t* i = std::get_if<std::int64_t>(&data_);
  return i != nullptr ? *i : 0;
}

std::string_view JsonValue::Text() const noexcept {
  const JsonText* s = std::get_if<JsonText>(&data_);
  return s != nullptr ? s->View() : std::string_view();
}

std::u16string JsonValue::String() const { return UnitsOfText(Text()); }

std::string JsonValue::Utf8() const { return Utf8OfText(Text()); }

const JsonValue::ItemList& JsonValue::Items() const noexcept {
  const auto* items = std::get_if<ItemList>(&data_);
  return items != nullptr ? *items : Empty<ItemList>();
}

const JsonValue::MemberList& JsonValue::Members() const noexcept {
  const auto* members = std::get_if<MemberList>(&data_);
  return members != nullptr ? *members : Empty<MemberList>();
}

// Scans members linearly in order and returns the first match, so a repeated key yields its first
// value. Keys compare as held text, which equals UTF-8 when the key holds no lone surrogate.
const JsonValue* JsonValue::Find(std::string_view utf8_key) const noexcept {
  for (const Member& m : Members()) {
    if (m.first == utf8_key) return &m.second;
  }
  return nullptr;
}

// A miss returns the shared Null, so lookups can be chained without checking each step.
const JsonValue& JsonValue::operator[](std::string_view utf8_key) const noexcept {
  const JsonValue* v = Find(utf8_key);
  return v != nullptr ? *v : Null();
}

}  // namespace kova::updater
