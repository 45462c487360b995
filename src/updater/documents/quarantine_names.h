// Name rules shared by the checker, the quarantine, the shared-folder logic and the folder
// permissions: which names the game loads as code or packages, which top-level folders are the
// game's, whether a folder is (or may become) a client folder, and the Windows extended-length
// path forms used for every file operation on client paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kova::updater {

class LauncherFiles;

class Quarantine {
 public:
  Quarantine() = delete;

  // "\\?\" and "\\?\UNC\".
  static constexpr std::string_view kExtendedPrefix = "\\\\?\\";
  static constexpr std::string_view kExtendedUncPrefix = "\\\\?\\UNC\\";

  // An executable or game-package extension, after folding and cutting trailing dots and blanks.
  static bool IsExecutableName(std::string_view name);
  // A protect or art folder, or a further game folder; top is already folded.
  static bool IsGameFolder(std::string_view top);
  // Whether the folder is a client folder or may become one: known, missing, holding only the
  // updater's own entries and the launcher's files, or holding the game's executable.
  // files may be null.
  static bool IsClientFolder(const std::filesystem::path& folder, bool known,
                             const LauncherFiles* files);

  static std::string Exact(std::string_view path);
  static std::string Plain(std::string_view path);
};

}  // namespace kova::updater
