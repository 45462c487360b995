/*
 * Bridges wide strings to UTF-8 by copying their UTF-16 code units through the portable
 * converters.
 */
#include "base/text.h"

namespace kova::text {

std::wstring Utf8ToWide(std::string_view utf8) {
  std::u16string u = Utf8ToUtf16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string WideToUtf8(std::wstring_view wide) {
  std::u16string u(wide.begin(), wide.end());
  return Utf16ToUtf8(u);
}

}  // namespace kova::text
