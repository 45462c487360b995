// The 8.3 alias the system gives an existing path (Windows tests only).
#pragma once

#include <windows.h>

#include <string>

#include "base/text.h"

namespace kova::testkit {

// GetShortPathNameW of `path` (UTF-8); "" when the system gives none.
inline std::string ShortName(const std::string& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  const DWORD length = GetShortPathNameW(text::Utf8ToWide(path).c_str(), buffer.data(), MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return "";
  return text::WideToUtf8(std::wstring_view(buffer.data(), length));
}

}  // namespace kova::testkit
