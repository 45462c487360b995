// Key-set and hex checks that the document parsers apply to a parsed tree.
//
//   Schema::Keys(doc, "head", {"format", "version"}, {"notes"}, Schema::Refuse, KeyCheck::kNamed);
//   if (!Schema::IsHex64(doc["sha256"])) throw RefusedException("sha256 is not ...");
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updater/documents/json_value.h"

namespace kova::updater {

// kExact: any missing or extra key gives "<where> must have exactly the keys <sorted required>".
// kNamed: "<where> lacks <key>" / "<where> has unknown key <key>".
enum class KeyCheck { kExact, kNamed };

class Schema {
 public:
  // Turns a message into the exception to throw; it must throw.
  using ErrorFn = std::function<void(const std::string& message)>;
  using KeyList = std::vector<std::string_view>;

  // Throws RefusedException(message): the error function of almost every caller.
  [[noreturn]] static void Refuse(const std::string& message);

  // Checks that `obj` is an object whose keys are all of `required` and only those or
  // `optional` ones. Throws through `error` with "<where> is not an object" or a key message.
  static void Keys(const JsonValue& obj, std::string_view where, const KeyList& required,
                   const KeyList& optional, const ErrorFn& error, KeyCheck check);
  // The same for lists written in place, without building vectors of them.
  static void Keys(const JsonValue& obj, std::string_view where,
                   std::initializer_list<std::string_view> required,
                   std::initializer_list<std::string_view> optional, const ErrorFn& error,
                   KeyCheck check);

  // `text` has exactly `length` characters, each of 0-9 or a-f.
  static bool IsHex(std::u16string_view text, std::size_t length) noexcept;
  static bool IsHex(std::string_view text, std::size_t length) noexcept;
  // The node is a String of 64 lower-case hex characters.
  static bool IsHex64(const JsonValue& value) noexcept;
};

}  // namespace kova::updater
