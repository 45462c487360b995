/*
 * Windows LongPathForm: each part the recursive walk asks about is looked up with GetLongPathNameW
 * in UTF-16.
 */
#include <windows.h>

#include "base/long_path.h"
#include "base/text.h"

namespace kova {

std::string LongPathForm(const std::string& path) {
  return LongPathForm(path, [](const std::string& part) -> std::optional<std::string> {
    const std::wstring wide = text::Utf8ToWide(part);
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length =
          GetLongPathNameW(wide.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) return std::nullopt;
      if (length < buffer.size()) return text::WideToUtf8(std::wstring_view(buffer.data(), length));
      // A return at least the buffer's size is the size needed, terminator included; grow to it
      // and ask again.
      buffer.resize(length);
    }
  });
}

}  // namespace kova
