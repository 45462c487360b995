// The one reader and writer of signed documents: a strict JSON subset in which every value has
// exactly one byte form (no whitespace, sorted keys, integers only, fixed escapes, ASCII, one
// final line feed). Parse accepts a document only in that form, so the signed, stored and
// re-encoded bytes are always the same.
#pragma once

#include <string>
#include <string_view>

#include "updater/documents/json_value.h"

namespace kova::updater {

class CanonicalJson {
 public:
  static constexpr int kMaxDepth = 32;

  // Reads a whole document. `what` names it in messages ("head", "manifest", ...). Throws
  // RefusedException: "<what> is not ASCII", "<what> is not canonical JSON: <problem> at byte
  // <n>", "<what>: duplicate JSON key '<key>'", "<what> bytes are not in canonical form ...".
  static JsonValue Parse(std::string_view bytes, std::string_view what);
  // As Parse, but texts without escapes view `bytes`, which must outlive the tree: for large
  // documents read and checked in one go.
  static JsonValue ParseViewing(std::string_view bytes, std::string_view what);

  // The canonical bytes of a tree, ASCII, ending in one "\n".
  static std::string Encode(const JsonValue& value);

  static bool Equal(std::string_view a, std::string_view b) noexcept { return a == b; }

  // Key order of objects: by Unicode code point (a valid surrogate pair is one code point; any
  // other surrogate unit stands for its own value). Returns -1, 0 or 1.
  static int CompareCodePoints(std::u16string_view a, std::u16string_view b) noexcept;
};

}  // namespace kova::updater
