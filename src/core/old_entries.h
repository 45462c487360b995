// Removal of what an earlier installer and an earlier launcher left behind: the Start-menu
// shortcut, the current user's uninstall entry and the old front page's browser data.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/launcher_log.h"

namespace kova::core {

// The file and registry side of the removal; keys are under HKEY_CURRENT_USER.
class IOldEntryPlace {
 public:
  virtual ~IOldEntryPlace() = default;
  virtual bool ShortcutExists(const std::filesystem::path& path) = 0;
  virtual void DeleteShortcut(const std::filesystem::path& path) = 0;
  // The key opens for reading.
  virtual bool KeyExists(std::string_view key) = 0;
  // The key with all its subkeys and values; a missing key is no failure.
  virtual void DeleteKey(std::string_view key) = 0;
};

class OldEntries {
 public:
  static constexpr std::string_view kLogCategory = "old entries";

  // "Telvora" for live, "Telvora (<channel>)" otherwise.
  static std::string DisplayName(std::string_view channel);
  // "Telvora" and the channel's folder suffix.
  static std::string KeyName(std::string_view channel);
  static std::string UninstallKey(std::string_view channel);
  static std::filesystem::path ShortcutPath(const std::filesystem::path& programs_folder,
                                            std::string_view channel);

  // This process: Windows or not, elevated or not, the build's channel, the real place.
  static void AtStart(LauncherLog& log);
  static void Run(bool is_windows, bool elevated, std::string_view channel,
                  const std::function<std::filesystem::path()>& programs_folder,
                  IOldEntryPlace& place, LauncherLog& log);
  // The one log text of a removal, or none when nothing was there.
  static std::optional<std::string> Remove(std::string_view channel,
                                           const std::filesystem::path& programs_folder,
                                           IOldEntryPlace& place);

  // The real file system and registry (POSIX has no registry: no key exists there).
  class WindowsPlace final : public IOldEntryPlace {
   public:
    bool ShortcutExists(const std::filesystem::path& path) override;
    void DeleteShortcut(const std::filesystem::path& path) override;
    bool KeyExists(std::string_view key) override;
    void DeleteKey(std::string_view key) override;
  };
};

class OldBrowserData {
 public:
  static void AtStart(const std::filesystem::path& per_user_folder, LauncherLog& log);
  static void Run(bool is_windows, bool elevated, const std::filesystem::path& per_user_folder,
                  LauncherLog& log);
  static std::optional<std::string> Remove(const std::filesystem::path& per_user_folder);
};

}  // namespace kova::core
