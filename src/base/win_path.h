// Windows path helpers shared by the Win32 implementations in base (internal).
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>

namespace kova::win {

// The path as Win32 calls take it: backslashes, and the "\\?\" (or "\\?\UNC\") form for an
// absolute path long enough to hit MAX_PATH, which that form lifts. "\\?\" turns off the
// call's own normalisation, so the path is normalised first.
inline std::wstring Win32Path(const std::filesystem::path& path) {
  constexpr std::size_t kShortLimit = 248;  // CreateDirectoryW's limit, the lowest of them
  std::wstring text = path.wstring();
  std::replace(text.begin(), text.end(), L'/', L'\\');
  if (text.size() < kShortLimit || !path.is_absolute() || text.starts_with(L"\\\\?\\") ||
      text.starts_with(L"\\\\.\\")) {
    return text;
  }
  text = path.lexically_normal().wstring();
  std::replace(text.begin(), text.end(), L'/', L'\\');
  if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
  return L"\\\\?\\" + text;
}

}  // namespace kova::win
