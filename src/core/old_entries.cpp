/*
 * Removes what an earlier install left for the current user: the Start-menu shortcut and the HKCU
 * uninstall entry (through IOldEntryPlace), and a WebView2 browser-data folder (directly on disk).
 * AtStart gathers this process's facts and hands them to Run. Run returns early outside Windows or
 * when elevated, and otherwise asks Remove for a single summary line to write to the launcher log.
 * IOException and UnauthorizedAccessException become part of that line. Any other exception is
 * caught in Run or AtStart and logged as "not removed", so the start goes on.
 */
#include "core/old_entries.h"

#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/path_text.h"
#include "base/process_info.h"
#include "core/build_channel.h"
#include "core/known_folders.h"

namespace kova::core {
namespace {

// Joins with " and ": {"a", "b", "c"} gives "a and b and c", and an empty list gives "".
std::string Join(const std::vector<std::string>& phrases) {
  std::string out;
  for (const std::string& phrase : phrases) {
    if (!out.empty()) out += " and ";
    out += phrase;
  }
  return out;
}

bool IsWindowsHere() { return HostPathForm() == PathForm::kWindows; }

}  // namespace

// Any entry of another type counts as a shortcut, but a directory of that name does not. The entry
// is examined with StatNoFollow.
bool OldEntries::WindowsPlace::ShortcutExists(const std::filesystem::path& path) {
  const std::optional<files::EntryInfo> info = files::StatNoFollow(path);
  return info && info->type != files::EntryType::kDirectory;
}

void OldEntries::WindowsPlace::DeleteShortcut(const std::filesystem::path& path) {
  files::RemoveFile(path);
}

// "live" gives "Telvora" and "test" gives "Telvora (test)".
std::string OldEntries::DisplayName(std::string_view channel) {
  if (channel == "live") return "Telvora";
  return "Telvora (" + std::string(channel) + ")";
}

std::string OldEntries::KeyName(std::string_view channel) {
  return "Telvora" + BuildChannel::SuffixOf(channel);
}

std::string OldEntries::UninstallKey(std::string_view channel) {
  return "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + KeyName(channel);
}

// For "/menu" and "test" this gives "/menu/Telvora (test).lnk".
std::filesystem::path OldEntries::ShortcutPath(const std::filesystem::path& programs_folder,
                                               std::string_view channel) {
  return programs_folder / PathFromUtf8(DisplayName(channel) + ".lnk");
}

std::optional<std::string> OldEntries::Remove(std::string_view channel,
                                              const std::filesystem::path& programs_folder,
                                              IOldEntryPlace& place) {
  std::vector<std::string> removed;
  std::vector<std::string> failed;
  // One trace: its phrase goes to `removed` when it was there and went, to `failed` with the
  // reason when the system kept it.
  const auto remove = [&](const std::string& phrase, const auto& exists, const auto& remove_it) {
    try {
      if (exists()) {
        remove_it();
        removed.push_back(phrase);
      }
    } catch (const IOException& e) {
      failed.push_back(phrase + " (" + e.Message() + ")");
    } catch (const UnauthorizedAccessException& e) {
      failed.push_back(phrase + " (" + e.Message() + ")");
    }
  };
  // An empty programs folder skips the shortcut, so only the key is tried.
  if (!programs_folder.empty()) {
    const std::filesystem::path path = ShortcutPath(programs_folder, channel);
    remove(
        "the Start-menu shortcut " + Utf8Of(path), [&] { return place.ShortcutExists(path); },
        [&] { place.DeleteShortcut(path); });
  }
  // The key is tried even after the shortcut failed, so one line reports both.
  const std::string key = UninstallKey(channel);
  remove(
      "the uninstall entry HKCU\\" + key, [&] { return place.KeyExists(key); },
      [&] { place.DeleteKey(key); });
  // When nothing was there, there is no line, so a clean start writes nothing.
  if (removed.empty() && failed.empty()) return std::nullopt;
  // Removed phrases come first, then failures after "; ", as in "removed A; could not remove B
  // (reason)".
  std::string text = removed.empty() ? "" : "removed " + Join(removed);
  if (!failed.empty()) {
    if (!text.empty()) text += "; ";
    text += "could not remove " + Join(failed);
  }
  return text;
}

void OldEntries::Run(bool is_windows, bool elevated, std::string_view channel,
                     const std::function<std::filesystem::path()>& programs_folder,
                     IOldEntryPlace& place, LauncherLog& log) {
  // In these cases neither the folder function nor the place is touched.
  if (!is_windows || elevated) return;
  try {
    // programs_folder is called only here, after the checks and inside the try, so a failure to
    // find the folder is logged like any other.
    if (const std::optional<std::string> text = Remove(channel, programs_folder(), place)) {
      log.Write(kLogCategory, *text);
    }
  } catch (const std::exception& e) {
    log.Write(kLogCategory, "not removed: " + DescribeException(e));
  }
}

// This try also covers building the place, the elevation query and the channel lookup, which
// happen before Run's own try.
void OldEntries::AtStart(LauncherLog& log) {
  try {
    WindowsPlace place;
    Run(IsWindowsHere(), process::IsElevated(), BuildChannel::Name(),
        known_folders::StartMenuPrograms, place, log);
  } catch (const std::exception& e) {
    log.Write(kLogCategory, "not removed: " + DescribeException(e));
  }
}

// Only a directory named WebView2 counts; a file of that name, or nothing there, yields no line
// and is left alone.
std::optional<std::string> OldBrowserData::Remove(const std::filesystem::path& per_user_folder) {
  const std::filesystem::path path = per_user_folder / "WebView2";
  const std::optional<files::EntryInfo> info = files::StatNoFollow(path);
  if (!info || info->type != files::EntryType::kDirectory) return std::nullopt;
  const std::string what = "the old front page's browser data " + Utf8Of(path);
  try {
    files::RemoveTree(path);
    return "removed " + what;
  } catch (const IOException& e) {
    // The folder stays in place, so the check above finds it again on the next start.
    return "could not remove " + what + " (" + e.Message() + "); the next start tries again";
  } catch (const UnauthorizedAccessException& e) {
    return "could not remove " + what + " (" + e.Message() + "); the next start tries again";
  }
}

void OldBrowserData::Run(bool is_windows, bool elevated,
                         const std::filesystem::path& per_user_folder, LauncherLog& log) {
  // The same gate as OldEntries::Run; the line goes under the same log category.
  if (!is_windows || elevated) return;
  try {
    if (const std::optional<std::string> text = Remove(per_user_folder)) {
      log.Write(OldEntries::kLogCategory, *text);
    }
  } catch (const std::exception& e) {
    log.Write(OldEntries::kLogCategory, "browser data not removed: " + DescribeException(e));
  }
}

void OldBrowserData::AtStart(const std::filesystem::path& per_user_folder, LauncherLog& log) {
  try {
    Run(IsWindowsHere(), process::IsElevated(), per_user_folder, log);
  } catch (const std::exception& e) {
    log.Write(OldEntries::kLogCategory, "browser data not removed: " + DescribeException(e));
  }
}

}  // namespace kova::core
