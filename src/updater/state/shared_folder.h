// A shared client folder: one that held the player's own top-level entries when the launcher
// first took it. The marker ".kova-shared" at its top (and a copy in the client's state folder)
// lists those entries, which the updater, the checker and the folder permissions then leave
// exactly as they are.
//
//   bytes: "kova-shared-folder 1\n" then one folded name per line, each ended by "\n"
//   if (auto names = SharedFolder::PlayersEntries(client)) ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/documents/ordinal.h"

namespace kova::updater {

class LauncherFiles;

class SharedFolder {
 public:
  using Path = std::filesystem::path;

  SharedFolder() = delete;

  static constexpr std::string_view kMarkerName = ".kova-shared";
  static constexpr std::string_view kHeader = "kova-shared-folder 1";
  static constexpr std::uint64_t kMaxBytes = 1'048'576;

  // The record of the names in the given order; empty names and names holding CR or LF are
  // left out, and names that would make the record longer than kMaxBytes are cut off.
  static std::string Format(const std::vector<std::string>& names);
  // The folded names, or none for any violation of the format.
  static std::optional<OrdinalSet> Parse(std::string_view bytes);
  // Reads a marker or its copy; none when missing, a link, unreadable or malformed. Of a file
  // longer than kMaxBytes only the complete lines within the first kMaxBytes count.
  static std::optional<OrdinalSet> Read(const Path& path);
  // Writes ".kova-shared" in the client folder atomically.
  static void Write(const Path& client_folder, std::string_view bytes);

  // The marker reads as a valid record.
  static bool HasMarker(const Path& client_folder);
  // Something (file, folder, link, even a dangling one) is named ".kova-shared"; an error while
  // looking counts as present.
  static bool MarkerPresent(const Path& client_folder);
  // ".kova-shared" is a plain file, not a link; an error while looking counts as not.
  static bool MarkerIsFile(const Path& client_folder);
  static std::optional<OrdinalSet> PlayersEntries(const Path& client_folder);

  // A ".kova-" name or one of the game's folders (folded; trailing dots and blanks are cut).
  static bool IsGamesTop(std::string_view folded);
  // The folded names of the folder's top-level entries that could be the player's, sorted.
  static std::vector<std::string> Snapshot(const Path& folder, const LauncherFiles* files);
  // The player's entries if the folder were taken now; none when it would not be shared.
  static std::optional<std::vector<std::string>> WouldShare(const Path& folder, bool known,
                                                            const LauncherFiles* files);
  // The names that a game folder would need, unchanged and in order.
  static std::vector<std::string> Collisions(const std::vector<std::string>& names);

  // The name folded and with trailing dots and blanks cut, as Windows would open it.
  static std::string Plain(std::string_view name);
  static std::string Fold(std::string_view name);
};

}  // namespace kova::updater
