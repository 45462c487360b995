// Whether the game folder's drive has room for what an update or a pre-install must write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kova::updater {

class FreeSpace {
 public:
  using Path = std::filesystem::path;
  // A folder's free bytes for the current user, or none when they cannot be known.
  using Probe = std::function<std::optional<std::int64_t>(const Path&)>;

  static constexpr std::int64_t kMargin = 67'108'864;  // kept free on top of what is written
  static constexpr int kMaxLinkDepth = 32;

  FreeSpace() = delete;

  // MiB rounded up, in decimal digits.
  static std::string Megabytes(std::int64_t bytes);
  // The free bytes of the drive that really holds the folder; none for a network or device
  // path, and on any failure.
  static std::optional<std::int64_t> FreeBytes(const Path& folder);
  // The folder with every link on the way replaced by its target. IOException "<path>: a link on
  // the way leads to <target>, not a local drive" or "<path>: too many links on the way".
  static Path RealPath(const Path& path, int depth = 0);
  // NotEnoughSpaceException "<what> needs <n> MB free on the game folder's drive, which has <m>
  // MB; free some space and start again" unless `bytes` plus the margin fit. A drive whose free
  // space cannot be known is not checked.
  static void Check(std::int64_t bytes, std::string_view what, const Path& client_folder,
                    const Probe& probe);
};

}  // namespace kova::updater
