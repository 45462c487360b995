// One node of a signed document's tree, as CanonicalJson reads and writes it.
//
// Text is held as UTF-16 code units, as the documents define it (an escaped lone surrogate
// survives a read and a re-encode unchanged); Utf8() converts for use. Values are immutable once
// built: make them with the factories, read them with the accessors. An accessor of another
// kind's field gives the empty value (false, 0, empty text, empty list).
//
//   JsonValue doc = CanonicalJson::Parse(bytes, "head");
//   if (const JsonValue* v = doc.Find("version"); v && v->Kind() == JsonKind::Integer) ...
//   std::string id = doc["id"].Utf8();
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kova::updater {

enum class JsonKind { Null = 0, Bool = 1, Integer = 2, String = 3, Array = 4, Object = 5 };
std::string_view NameOf(JsonKind kind);

// Exact comparison of UTF-16 text with UTF-8 text (allocation-free for ASCII).
bool TextEquals(std::u16string_view units, std::string_view utf8);

class JsonValue {
 public:
  using Member = std::pair<std::u16string, JsonValue>;

  JsonValue() = default;  // Null
  static const JsonValue& Null();
  static JsonValue Bool(bool value);
  static JsonValue Integer(std::int64_t value);
  static JsonValue String(std::u16string units);
  static JsonValue StringUtf8(std::string_view utf8);
  static JsonValue Array(std::vector<JsonValue> items);
  // Members in the given order; Encode sorts them, Find searches them all.
  static JsonValue Object(std::vector<Member> members);

  JsonKind Kind() const noexcept { return static_cast<JsonKind>(data_.index()); }
  bool IsNull() const noexcept { return Kind() == JsonKind::Null; }
  bool AsBool() const noexcept;
  std::int64_t Int() const noexcept;
  const std::u16string& String() const noexcept;
  // The text as UTF-8 (a lone surrogate becomes U+FFFD); empty for other kinds.
  std::string Utf8() const;
  const std::vector<JsonValue>& Items() const noexcept;
  // In document order (which is key order in any accepted document).
  const std::vector<Member>& Members() const noexcept;

  // Exact, case-sensitive key lookup; nullptr when absent or not an object.
  const JsonValue* Find(std::u16string_view key) const noexcept;
  const JsonValue* Find(std::string_view utf8_key) const;
  // The member, or the shared Null node when absent.
  const JsonValue& operator[](std::string_view utf8_key) const;
  bool Has(std::string_view utf8_key) const { return Find(utf8_key) != nullptr; }

 private:
  std::variant<std::monostate, bool, std::int64_t, std::u16string, std::vector<JsonValue>,
               std::vector<Member>>
      data_;
};

}  // namespace kova::updater
