#include "updater/documents/quarantine_names.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "base/path_text.h"
#include "base/text.h"
#include "updater/documents/launcher_files.h"
#include "updater/documents/manifest.h"

namespace kova::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 11> kExecutableExtensions = {
    "dll", "exe", "asi", "sys", "ocx", "cpl", "scr", "com", "drv", "bin", "run"};
constexpr std::array<std::string_view, 11> kGamePackageExtensions = {
    "u", "usx", "utx", "uax", "unr", "ukx", "usk", "uvx", "int", "umx", "uxx"};
constexpr std::array<std::string_view, 3> kFurtherGameFolders = {"save", "saves", "cache"};

template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& table, std::string_view value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

enum class SystemFolder { kNoGame, kHoldsGame, kUnreadable };

// Whether a "system" folder holds the game's executable as a file.
SystemFolder ProbeSystemFolder(const fs::path& system) {
  std::error_code error;
  fs::directory_iterator it(system, error);
  if (error) return SystemFolder::kUnreadable;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return SystemFolder::kUnreadable;
    const std::string folded = text::AsciiLower(Utf8Of(it->path().filename()));
    if (folded != "l2.exe" && folded != "l2.run") continue;
    const fs::file_status status = it->symlink_status(error);
    if (error) return SystemFolder::kUnreadable;
    if (!fs::is_directory(status)) return SystemFolder::kHoldsGame;
  }
  return error ? SystemFolder::kUnreadable : SystemFolder::kNoGame;
}

}  // namespace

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

bool Quarantine::IsClientFolder(const fs::path& folder, bool known, const LauncherFiles* files) {
  if (known) return true;
  std::error_code error;
  const fs::file_status folder_status = fs::status(folder, error);
  if (folder_status.type() == fs::file_type::not_found) return true;
  if (error) return false;
  if (!fs::is_directory(folder_status)) return true;  // not a folder: nothing in it to judge
  fs::directory_iterator it(folder, error);
  if (error) return false;
  bool only_own_entries = true;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return false;
    const std::string name = Utf8Of(it->path().filename());
    const std::string folded = text::AsciiLower(name);
    const fs::file_status status = it->symlink_status(error);
    if (error) return false;
    const bool is_folder = fs::is_directory(status);
    if (folded.starts_with(".kova-")) continue;
    if (files != nullptr && files->IsOwnTopEntry(folder, name, is_folder)) continue;
    only_own_entries = false;
    if (folded == "system" && is_folder) {
      switch (ProbeSystemFolder(it->path())) {
        case SystemFolder::kHoldsGame:
          return true;
        case SystemFolder::kUnreadable:
          return false;
        case SystemFolder::kNoGame:
          break;
      }
    }
  }
  return !error && only_own_entries;
}

std::string Quarantine::Exact(std::string_view path) {
  if (path.starts_with(kExtendedPrefix)) return std::string(path);
  if (path.starts_with("\\\\")) return std::string(kExtendedUncPrefix) + std::string(path.substr(2));
  return std::string(kExtendedPrefix) + std::string(path);
}

std::string Quarantine::Plain(std::string_view path) {
  if (path.starts_with(kExtendedUncPrefix)) {
    return "\\\\" + std::string(path.substr(kExtendedUncPrefix.size()));
  }
  if (path.starts_with(kExtendedPrefix)) return std::string(path.substr(kExtendedPrefix.size()));
  return std::string(path);
}

}  // namespace kova::updater
