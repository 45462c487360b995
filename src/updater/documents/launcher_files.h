// The launcher's own files beside its executable (previous, incoming and old previous copies, the
// quarantine folder of failed releases) and the executable names of every build channel, so that
// the updater never takes them for foreign files of a client folder.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kova::updater {

class LauncherFiles {
 public:
  using Path = std::filesystem::path;

  // Known executable names, in the order OtherLauncherIn reports them.
  static constexpr std::array<std::string_view, 6> kKnownNames = {
      "Telvora.exe",        "Telvora.Dev.exe",       "Telvora.Test.exe",
      "Kova.Launcher.exe",  "Kova.Launcher.Dev.exe", "Kova.Launcher.Test.exe"};

  // Throws ArgumentException for an empty path and std::filesystem errors for paths the platform
  // cannot make full.
  LauncherFiles(const Path& exe_path, std::optional<std::string> channel);

  // None when the path is empty or cannot be made a full path.
  static std::optional<LauncherFiles> Of(const Path& exe_path,
                                         std::optional<std::string> channel);

  // "<folder>/<stem>.<tag><ext>", the folder being "." when the path has none.
  static Path Sibling(const Path& path, std::string_view tag);
  static Path QuarantineOf(const Path& path);
  // The channel a known executable name belongs to (name compared without regard to case).
  static std::optional<std::string_view> ChannelOf(std::string_view name);
  // "<digits>-<64 lower-case hex><extension>", the name a failed release is kept under.
  static bool IsQuarantinedName(std::string_view name, std::string_view extension);
  // "Name (2)" -> "Name": the stem a browser gives a second download of the same file.
  static std::optional<std::string> BrowserStem(std::string_view stem);

  const Path& ExePath() const { return exe_path_; }
  const std::string& Folder() const { return folder_; }
  const std::array<std::string, 4>& OwnNames() const { return own_names_; }
  const std::optional<std::string>& Channel() const { return channel_; }

  bool RunsFrom(const Path& folder) const;
  bool IsOwnTopEntry(const Path& folder, std::string_view name, bool is_folder) const;
  bool HoldsOnlyQuarantined(const Path& folder) const;
  bool IsOwnCopy(std::string_view name, const Path& folder) const;
  bool IsBrowserCopyOf(std::string_view name, const Path& folder) const;
  bool IsAliasOf(std::string_view name, const Path& folder) const;
  // The first known name in folder that is another launcher's executable, if any.
  std::optional<std::string> OtherLauncherIn(const Path& folder) const;

 private:
  Path exe_path_;
  std::string folder_;
  std::string stem_;
  std::string extension_;
  std::array<std::string, 4> own_names_;
  std::optional<std::string> channel_;
};

}  // namespace kova::updater
