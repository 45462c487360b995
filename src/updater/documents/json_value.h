// One node of a signed document's tree, as CanonicalJson reads and writes it.
//
// Text is held as UTF-8 bytes, except that a lone surrogate (which the documents' escapes can
// name) is held as its own three-byte sequence, as a valid pair's code point never is. So any
// text survives a read and a re-encode unchanged, the common ASCII text is stored and compared
// byte for byte, and byte order is code-point order. Text() is that held form; String() gives
// the UTF-16 code units the documents define, Utf8() proper UTF-8 for use. Values are immutable
// once built: make them with the factories, read them with the accessors. An accessor of
// another kind's field gives the empty value (false, 0, empty text, empty list).
//
//   JsonValue doc = CanonicalJson::Parse(bytes, "head");
//   if (const JsonValue* v = doc.Find("version"); v && v->Kind() == JsonKind::Integer) ...
//   std::string id = doc["id"].Utf8();
//   if (doc["kind"].Text() == "kova-head") ...
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kova::updater {

enum class JsonKind { Null = 0, Bool = 1, Integer = 2, String = 3, Array = 4, Object = 5 };
std::string_view NameOf(JsonKind kind);

// Every byte is below 0x80 (eight at a time: documents are large and almost all ASCII).
bool IsAscii(std::string_view bytes) noexcept;

// Between UTF-16 code units and the held form of text (see above).
std::string TextOfUnits(std::u16string_view units);
std::u16string UnitsOfText(std::string_view text);
// Appends one code unit to held text: a trail surrogate right after a lone lead surrogate joins
// it into the pair's code point.
void AppendTextUnit(std::string& text, char16_t unit);
// The held form as UTF-8, a lone surrogate becoming U+FFFD.
std::string Utf8OfText(std::string_view text);

// Text in its held form: its own copy, or a view of the bytes a document was read from (see
// CanonicalJson::ParseViewing), which saves a copy of each long text of a large document.
class JsonText {
 public:
  JsonText() noexcept = default;
  // The owned text lives on the heap, so a view of it survives moves of the JsonText.
  JsonText(std::string owned)
      : owned_(std::make_unique<std::string>(std::move(owned))), view_(*owned_) {}
  JsonText(const char* owned) : JsonText(std::string(owned)) {}
  JsonText(const JsonText& other)
      : owned_(other.owned_ ? std::make_unique<std::string>(*other.owned_) : nullptr),
        view_(owned_ ? std::string_view(*owned_) : other.view_) {}
  JsonText(JsonText&& other) noexcept
      : owned_(std::move(other.owned_)), view_(std::exchange(other.view_, {})) {}
  JsonText& operator=(JsonText&& other) noexcept {
    owned_ = std::move(other.owned_);
    view_ = std::exchange(other.view_, {});
    return *this;
  }
  JsonText& operator=(const JsonText& other) { return *this = JsonText(other); }
  ~JsonText() = default;
  // Text that lives elsewhere for as long as this one.
  static JsonText Viewing(std::string_view text) noexcept {
    JsonText t;
    t.view_ = text;
    return t;
  }

  std::string_view View() const noexcept { return view_; }
  operator std::string_view() const noexcept { return view_; }
  bool operator==(std::string_view other) const noexcept { return view_ == other; }

 private:
  std::unique_ptr<std::string> owned_;  // none when viewing
  std::string_view view_;
};

class JsonValue {
 public:
  // The key in the held form of text.
  using Member = std::pair<JsonText, JsonValue>;
  // A document's lists live in an arena that its root owns (see OwnArena), so that a large
  // document is built without an allocation per list and freed at once; a copy's lists take
  // the default memory resource.
  using ItemList = std::pmr::vector<JsonValue>;
  using MemberList = std::pmr::vector<Member>;

  JsonValue() = default;  // Null
  JsonValue(const JsonValue& other) : data_(other.data_) {}
  JsonValue(JsonValue&& other) noexcept
      : data_(std::move(other.data_)), owns_arena_(std::exchange(other.owns_arena_, false)) {}
  JsonValue& operator=(const JsonValue& other) { return *this = JsonValue(other); }
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();
  static const JsonValue& Null();
  static JsonValue Bool(bool value);
  static JsonValue Integer(std::int64_t value);
  static JsonValue String(std::u16string_view units);
  static JsonValue StringUtf8(std::string_view utf8);
  // Text already in the held form.
  static JsonValue Text(JsonText text);
  static JsonValue Array(std::vector<JsonValue> items);
  // Members in the given order; Encode sorts them, Find searches them all.
  static JsonValue Object(std::vector<Member> members);
  // The same from lists built in a document's arena.
  static JsonValue ArrayOf(ItemList items);
  static JsonValue ObjectOf(MemberList members);
  // This value becomes the owner of `arena`, in which every list of its tree was built: it is
  // released with this value. An arena that no list of this value uses is released at once.
  void OwnArena(std::unique_ptr<std::pmr::monotonic_buffer_resource> arena) noexcept;

  JsonKind Kind() const noexcept { return static_cast<JsonKind>(data_.index()); }
  bool IsNull() const noexcept { return Kind() == JsonKind::Null; }
  bool AsBool() const noexcept;
  std::int64_t Int() const noexcept;
  // The text in its held form: UTF-8 for any text without a lone surrogate.
  std::string_view Text() const noexcept;
  // The text as UTF-16 code units.
  std::u16string String() const;
  // The text as UTF-8 (a lone surrogate becomes U+FFFD); empty for other kinds.
  std::string Utf8() const;
  const ItemList& Items() const noexcept;
  // In document order (which is key order in any accepted document).
  const MemberList& Members() const noexcept;

  // Exact, case-sensitive key lookup; nullptr when absent or not an object.
  const JsonValue* Find(std::string_view utf8_key) const noexcept;
  // The member, or the shared Null node when absent.
  const JsonValue& operator[](std::string_view utf8_key) const noexcept;
  bool Has(std::string_view utf8_key) const noexcept { return Find(utf8_key) != nullptr; }

 private:
  // The memory resource of this value's own list, or null.
  std::pmr::memory_resource* ListResource() const noexcept;

  std::variant<std::monostate, bool, std::int64_t, JsonText, ItemList, MemberList> data_;
  bool owns_arena_ = false;  // the root of a parsed document: its list's resource is the arena
};

}  // namespace kova::updater
