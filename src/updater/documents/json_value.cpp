#include "updater/documents/json_value.h"

#include "base/text.h"

namespace kova::updater {
namespace {

template <class T>
const T& Empty() {
  static const T empty{};
  return empty;
}

}  // namespace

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
  return "Null";
}

bool TextEquals(std::u16string_view units, std::string_view utf8) {
  // ASCII bytes are one unit each, so a difference within the ASCII prefix decides.
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x80) return units == text::Utf8ToUtf16(utf8);
    if (i >= units.size() || units[i] != static_cast<char16_t>(c)) return false;
  }
  return units.size() == utf8.size();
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

JsonValue JsonValue::String(std::u16string units) {
  JsonValue v;
  v.data_.emplace<std::u16string>(std::move(units));
  return v;
}

JsonValue JsonValue::StringUtf8(std::string_view utf8) { return String(text::Utf8ToUtf16(utf8)); }

JsonValue JsonValue::Array(std::vector<JsonValue> items) {
  JsonValue v;
  v.data_.emplace<std::vector<JsonValue>>(std::move(items));
  return v;
}

JsonValue JsonValue::Object(std::vector<Member> members) {
  JsonValue v;
  v.data_.emplace<std::vector<Member>>(std::move(members));
  return v;
}

bool JsonValue::AsBool() const noexcept {
  const bool* b = std::get_if<bool>(&data_);
  return b != nullptr && *b;
}

std::int64_t JsonValue::Int() const noexcept {
  const std::int64_t* i = std::get_if<std::int64_t>(&data_);
  return i != nullptr ? *i : 0;
}

const std::u16string& JsonValue::String() const noexcept {
  const std::u16string* s = std::get_if<std::u16string>(&data_);
  return s != nullptr ? *s : Empty<std::u16string>();
}

std::string JsonValue::Utf8() const {
  const std::u16string& units = String();
  std::string out(units.size(), '\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] >= 0x80) return text::Utf16ToUtf8(units);
    out[i] = static_cast<char>(units[i]);
  }
  return out;
}

const std::vector<JsonValue>& JsonValue::Items() const noexcept {
  const auto* items = std::get_if<std::vector<JsonValue>>(&data_);
  return items != nullptr ? *items : Empty<std::vector<JsonValue>>();
}

const std::vector<JsonValue::Member>& JsonValue::Members() const noexcept {
  const auto* members = std::get_if<std::vector<Member>>(&data_);
  return members != nullptr ? *members : Empty<std::vector<Member>>();
}

const JsonValue* JsonValue::Find(std::u16string_view key) const noexcept {
  for (const Member& m : Members()) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

const JsonValue* JsonValue::Find(std::string_view utf8_key) const {
  for (const Member& m : Members()) {
    if (TextEquals(m.first, utf8_key)) return &m.second;
  }
  return nullptr;
}

const JsonValue& JsonValue::operator[](std::string_view utf8_key) const {
  const JsonValue* v = Find(utf8_key);
  return v != nullptr ? *v : Null();
}

}  // namespace kova::updater
