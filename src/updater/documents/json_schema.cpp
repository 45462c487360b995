#include "updater/documents/json_schema.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

[[noreturn]] void Raise(const Schema::ErrorFn& error, const std::string& message) {
  error(message);
  // An error function that returns is a programming error; still refuse.
  throw RefusedException(message);
}

using KeySpan = std::span<const std::string_view>;

bool Contains(KeySpan keys, std::string_view key) {
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return k == key; });
}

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
  static const std::array<bool, 256> kHex = [] {
    std::array<bool, 256> hex{};
    for (char c : std::string_view("0123456789abcdef")) hex[static_cast<unsigned char>(c)] = true;
    return hex;
  }();
  if (text.size() != length) return false;
  bool all = true;  // no early exit: the loop stays branch-free
  for (char c : text) all &= kHex[static_cast<unsigned char>(c)];
  return all;
}

void CheckKeys(const JsonValue& obj, std::string_view where, KeySpan required, KeySpan optional,
               const Schema::ErrorFn& error, KeyCheck check) {
  if (obj.Kind() != JsonKind::Object) Raise(error, std::string(where) + " is not an object");
  for (std::string_view key : required) {
    if (obj.Find(key) != nullptr) continue;
    if (check == KeyCheck::kExact) Raise(error, ExactMessage(where, required));
    Raise(error, std::string(where) + " lacks " + std::string(key));
  }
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

bool Schema::IsHex64(const JsonValue& value) noexcept {
  return value.Kind() == JsonKind::String && IsHex(std::string_view(value.Text()), 64);
}

}  // namespace kova::updater
