// The player's choices between runs ("settings.json") and the launcher's folders.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/known_folders.h"
#include "texts/sentence.h"

namespace kova::core {

class LauncherSettings {
 public:
  using Path = std::filesystem::path;
  static constexpr std::uint64_t kMaxBytes = 65536;
  static constexpr std::string_view kFileName = "settings.json";
  static constexpr std::string_view kNotWrittenOver =
      "settings.json could not be read this session; it is not written over until a folder is "
      "chosen";

  // What Load checks the saved values with; the defaults are this platform's rules.
  struct Checks {
    // Whether a saved account name may be used; by default the account rules' name check.
    std::function<bool(std::string_view name)> account_name_ok;
    // Whether a saved folder is a default folder of the earlier launcher.
    std::function<bool(std::string_view folder)> is_legacy_default;
    const KnownFolders* known = nullptr;
  };

  // Touches nothing on disk.
  LauncherSettings(Path base_directory, const Path& exe_path);
  LauncherSettings(Path base_directory, const Path& exe_path, Checks checks);

  // The local application data folder, "Telvora", then the channel's launcher folder name.
  static Path DefaultDirectory();
  static Path DefaultDirectory(const Path& local_app_data, std::string_view channel);
  // "state" in the per-user folder.
  Path StateDirectory() const { return base_directory_ / "state"; }
  // The folder of the full executable path; none when it is empty or cannot be made full.
  static std::optional<Path> ExeFolder(const Path& exe_path);
  // The launcher's folder, else the profile folder, "Games", "Telvora-<channel>".
  static Path DefaultClientFolder(const Path& exe_path);

  // Reads "settings.json"; problems become notices. Never throws for a bad or unreadable file.
  void Load(std::vector<texts::Sentence>& notices);
  // Writes every field atomically. Throws IOException (kNotWrittenOver) while an unreadable file
  // must be kept; other I/O failures reach the caller.
  void Save() const;
  // The text Save writes.
  std::string Serialise() const;

  // The earlier launcher's default folders of this build's channel and user.
  static bool IsLegacyDefault(std::string_view folder);
  static bool IsLegacyDefault(std::string_view folder, std::string_view channel,
                              std::string_view user_name, std::string_view sid,
                              PathForm form = HostPathForm());
  static bool SameFolder(std::string_view a, std::string_view b, PathForm form = HostPathForm());

  const Path& BaseDirectory() const { return base_directory_; }
  const Path& SettingsPath() const { return settings_path_; }
  const std::optional<Path>& LauncherFolder() const { return launcher_folder_; }

  const std::string& ClientFolder() const { return client_folder_; }
  const texts::Texts* Language() const { return language_; }
  const std::optional<std::string>& World() const { return world_; }
  const std::optional<std::string>& Server() const { return server_; }
  const std::optional<std::string>& Account() const { return account_; }
  bool ChoseFolderThisSession() const { return chose_folder_this_session_; }
  bool Unreadable() const { return unreadable_; }
  bool FolderChosen() const { return folder_chosen_; }

  void SetLanguage(const texts::Texts* language) { language_ = language; }
  void SetWorld(std::optional<std::string> world) { world_ = std::move(world); }
  void SetServer(std::optional<std::string> server) { server_ = std::move(server); }
  void SetAccount(std::optional<std::string> account) { account_ = std::move(account); }
  // The view model sets these three together when the player picks a folder.
  void SetClientFolder(std::string folder) { client_folder_ = std::move(folder); }
  void SetFolderChosen(bool chosen) { folder_chosen_ = chosen; }
  void SetChoseFolderThisSession(bool chose) { chose_folder_this_session_ = chose; }

  // The two notices, one object each per process.
  static const texts::Sentence& SettingsDefaulted();
  static const texts::Sentence& FolderDefaulted();

 private:
  void ReadFile(std::vector<texts::Sentence>& notices);

  Path base_directory_;
  Path settings_path_;
  std::optional<Path> launcher_folder_;
  Checks checks_;
  std::string client_folder_;
  const texts::Texts* language_ = nullptr;
  std::optional<std::string> world_;
  std::optional<std::string> server_;
  std::optional<std::string> account_;
  bool chose_folder_this_session_ = false;
  bool unreadable_ = false;
  bool folder_chosen_ = false;
};

// Whether a folder is a game folder of the player's own, for the self-update decision.
class LauncherPlace {
 public:
  // A problem text about the folder's owner; empty for none.
  using OwnershipProbe = std::function<std::string(const std::filesystem::path& folder)>;

  // An English reason why the folder is not a game folder of the player's own, or none.
  static std::optional<std::string> NotOwnGameFolder(
      const std::filesystem::path& folder, const std::filesystem::path& per_user_folder,
      const std::filesystem::path& temp_folder, const std::filesystem::path& exe_path,
      const OwnershipProbe& probe, const KnownFolders& known = KnownFolders::Here());
  // The same with this process's folders; failures while looking become the reason.
  static std::optional<std::string> NotOwnGameFolderHere(const std::filesystem::path& folder,
                                                         const OwnershipProbe& probe);
};

// The Windows security identifier of the current user as text; empty where there is none.
std::string CurrentUserSidText();

}  // namespace kova::core
