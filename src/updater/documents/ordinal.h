// Ordinal order of UTF-8 text by UTF-16 code units, the order in which the state records and
// the shared-folder marker list paths and names.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace kova::updater {

// a < b comparing UTF-16 code units. Differs from byte order only between a character above
// U+FFFF and one in U+E000..U+FFFF.
bool Utf16Less(std::string_view a, std::string_view b) noexcept;

struct Utf16Order {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return Utf16Less(a, b); }
};

using OrdinalSet = std::set<std::string, Utf16Order>;

}  // namespace kova::updater
