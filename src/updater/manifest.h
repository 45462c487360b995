// Placeholder for the manifest records until the full header lands.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kova::updater {

struct ChunkEntry {
  std::string id;
  std::string codec;
  std::int64_t size = 0;
  std::int64_t raw_size = 0;
  std::string raw_sha256;
};

class KovaManifest {
 public:
  // Whether the name, exactly as passed, is a protect or art folder.
  static bool IsTierDir(std::string_view name) {
    static constexpr std::array<std::string_view, 11> kDirs = {
        "system", "l2text", "animations", "forcefeedback", "maps",  "music",
        "sounds", "staticmeshes", "systextures", "textures", "voice"};
    for (auto dir : kDirs) {
      if (dir == name) return true;
    }
    return false;
  }
};

}  // namespace kova::updater
