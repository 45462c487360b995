// Client paths ("/"-separated, relative to the client folder) become full paths only here, and
// never one outside the client folder. Also the bounded reads the updater does on client files.
//
//   ClientPaths paths(client_folder);
//   std::filesystem::path full = paths.Resolve("system/l2.exe");   // RefusedException if it leaves
//   if (auto link = paths.LinkedAncestor(full)) ...                 // a linked folder on the way
//   std::optional<std::string> bytes = ClientPaths::ReadRange(full, offset, length);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"

namespace kova::updater {

class ClientPaths {
 public:
  using Path = std::filesystem::path;

  // `root` is made a full, normalised path.
  explicit ClientPaths(const Path& root);

  const Path& Root() const noexcept { return root_; }

  // The full path of a client path. Throws RefusedException "<path>: resolves outside the client
  // folder" for anything that does not end up strictly inside the root (compared without regard
  // to case on Windows, exactly elsewhere).
  Path Resolve(std::string_view client_path) const;

  // The outermost linked folder (symbolic link, junction or other reparse point) between the
  // root and the file at `full`; none when there is none or a folder on the way is missing.
  std::optional<Path> LinkedAncestor(const Path& full) const;

  // Exactly `length` bytes from `offset`; none when the file is shorter or cannot be read.
  // `share` is what other openers may do meanwhile.
  static std::optional<std::string> ReadRange(const Path& full, std::uint64_t offset,
                                              std::uint64_t length,
                                              files::Share share = files::Share::kRead);
  // The same as bytes, for a chunk that goes on as one.
  static std::optional<std::vector<std::uint8_t>> ReadRangeBytes(
      const Path& full, std::uint64_t offset, std::uint64_t length,
      files::Share share = files::Share::kRead);

  // The whole file, refused beyond `cap`: RefusedException "<what>: missing (<path>)",
  // "<what>: larger than <cap> bytes" or "<what>: grew while it was read". Other failures throw
  // IOException or UnauthorizedAccessException.
  static std::string ReadCapped(const Path& path, std::uint64_t cap, std::string_view what);

 private:
  Path root_;
};

// The platform's answer for one folder on a path: missing, a link, or a plain folder.
enum class FolderKind { kMissing, kLink, kPlain };
FolderKind FolderKindOf(const std::filesystem::path& path);

}  // namespace kova::updater
