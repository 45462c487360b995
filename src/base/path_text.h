// UTF-8 text <-> std::filesystem::path without the platform's narrow code page (which on Windows
// is not UTF-8).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kova {

inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace kova
