/*
 * Name and folder rules for the quarantine. It classifies file names by their last extension and
 * top-level folders by name. It decides whether a folder is, or may become, a client folder by
 * listing its entries and looking into a "system" subfolder. It also converts paths between plain
 * and extended-length Windows form. Listing failures inside IsClientFolder make it return false.
 */
#include "updater/documents/quarantine_names.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/path_text.h"
#include "base/text.h"
#include "updater/documents/launcher_files.h"
#include "updater/documents/manifest.h"

namespace kova::updater {
namespace {

namespace fs = std::filesystem;

// Entries are lower case; names are folded before lookup, and only the last extension is tested.
constexpr std::array<std::string_view, 11> kExecutableExtensions = {
    "dll", "exe", "asi", "sys", "ocx", "cpl", "scr", "com", "drv", "bin", "run"};
constexpr std::array<std::string_view, 11> kGamePackageExtensions = {
    "u", "usx", "utx", "uax", "unr", "ukx", "usk", "uvx", "int", "umx", "uxx"};
constexpr std::array<std::string_view, 3> kFurtherGameFolders = {"save", "saves", "cache"};

template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& table, std::string_view value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

// A third outcome lets an unreadable system folder refuse the verdict instead of counting as "no
// game".
enum class SystemFolder { kNoGame, kHoldsGame, kUnreadable };

// The entries of a folder; none when it cannot be listed.
std::optional<std::vector<kova::files::DirEntry>> EntriesOf(const fs::path& folder) {
  try {
    return kova::files::ListDirectory(folder);
  } catch (const Exception&) {
    return std::nullopt;
  }
}

// Whether a "system" folder holds the game's executable as a file.
SystemFolder ProbeSystemFolder(const fs::path& system) {
  const auto entries = EntriesOf(system);
  if (!entries) return SystemFolder::kUnreadable;
  for (const auto& entry : *entries) {
    const std::string folded = text::AsciiLower(entry.name);
    if (folded != "l2.exe" && folded != "l2.run") continue;
    if (entry.info.type != kova::files::EntryType::kDirectory) return SystemFolder::kHoldsGame;
  }
  return SystemFolder::kNoGame;
}

}  // namespace

// "Setup.EXE. " folds and trims to "setup.exe", giving extension "exe". ".asi" gives "asi". "exe"
// has no dot, so it is false.
bool Quarantine::IsExecutableName(std::string_view name) {
  std::string folded = text::AsciiLower(name);
  while (!folded.empty() && (folded.back() == '.' || folded.back() == ' ')) folded.pop_back();
  const auto dot = folded.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string_view extension = std::string_view(folded).substr(dot + 1);
  return Contains(kExecutableExtensions, extension) || Contains(kGamePackageExtensions, extension);
}

bool Quarantine::IsGameFolder(std::string_view top) {
  return KovaManifest::IsTierDir(top) || Contains(kFurtherGameFolders, top);
}

// Checks run in a fixed order: known wins, a failing stat gives false, a missing path gives true,
// and a non-folder gives true.
bool Quarantine::IsClientFolder(const fs::path& folder, bool known, const LauncherFiles* files) {
  if (known) return true;
  std::optional<kova::files::EntryInfo> info;
  try {
    info = kova::files::StatFollow(folder);
  } catch (const Exception&) {
    return false;
  }
  if (!info) return true;
  if (info->type != kova::files::EntryType::kDirectory) return true;  // nothing in it to judge
  // A client folder that is a link (a game moved to another drive) is judged by its target.
  std::optional<std::vector<kova::files::DirEntry>> entries;
  try {
    // A failure to follow links leaves entries empty, so the folder is judged not a client folder.
    entries = EntriesOf(kova::files::FollowLinks(folder));
  } catch (const Exception&) {
  }
  if (!entries) return false;
  bool only_own_entries = true;
  for (const auto& entry : *entries) {
    const std::string folded = text::AsciiLower(entry.name);
    const bool is_folder = entry.info.type == kova::files::EntryType::kDirectory;
    // Entries starting with ".kova-" and the launcher's own top entries are ignored; any other
    // entry clears only_own_entries.
    if (folded.starts_with(".kova-")) continue;
    if (files != nullptr && files->IsOwnTopEntry(folder, entry.name, is_folder)) continue;
    only_own_entries = false;
    // Only a real folder named system is probed. A game executable there decides true, and an
    // unreadable one decides false.
    if (folded == "system" && is_folder) {
      switch (ProbeSystemFolder(folder / PathFromUtf8(entry.name))) {
        case SystemFolder::kHoldsGame:
          return true;
        case SystemFolder::kUnreadable:
          return false;
        case SystemFolder::kNoGame:
          break;
      }
    }
  }
  // With no game found, the folder passes only if every entry was reserved or the launcher's own;
  // an empty folder passes.
  return only_own_entries;
}

// "\\server\share" becomes "\\?\UNC\server\share". Input that is already extended is returned
// unchanged.
std::string Quarantine::Exact(std::string_view path) {
  if (path.starts_with(kExtendedPrefix)) return std::string(path);
  if (path.starts_with("\\\\")) return std::string(kExtendedUncPrefix) + std::string(path.substr(2));
  return std::string(kExtendedPrefix) + std::string(path);
}

// The UNC prefix is tested first, because it also starts with kExtendedPrefix.
std::string Quarantine::Plain(std::string_view path) {
  if (path.starts_with(kExtendedUncPrefix)) {
    return "\\\\" + std::string(path.substr(kExtendedUncPrefix.size()));
  }
  if (path.starts_with(kExtendedPrefix)) return std::string(path.substr(kExtendedPrefix.size()));
  return std::string(path);
}

}  // namespace kova::updater
