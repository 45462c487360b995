/*
 * Recognises the files a launcher executable keeps beside itself and the executables of the known
 * build channels, so a folder scan can set them apart from other content. The constructor fixes
 * the launcher's full path, its folder text, its stem and extension and the four own names built
 * from them. Every later check compares against these, ignoring ASCII case. Checks that take a
 * folder first require, through RunsFrom, that it is the launcher's own folder. OtherLauncherIn
 * combines the file status of each known name with the browser-copy and alias checks to find a
 * different launcher in that folder.
 */
#include "updater/documents/launcher_files.h"

#include <system_error>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/path_text.h"
#include "base/text.h"

namespace kova::updater {
namespace {

namespace fs = std::filesystem;
using text::EqualsIgnoreAsciiCase;

struct NameParts {
  std::string stem;
  std::string extension;  // with its dot; empty when the name has none
};

// Splits at the last dot. "a.b.exe" gives "a.b" and ".exe", and "name" gives no extension. "name."
// drops the dot and also gives no extension, while ".hidden" gives an empty stem.
NameParts SplitName(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {std::string(name), ""};
  if (dot + 1 == name.size()) return {std::string(name.substr(0, dot)), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

// Strips every trailing '/' or '\\', so folder texts compare equal whether or not they were
// written with a final separator; a path made only of separators becomes empty.
std::string TrimTrailingSeparators(std::string path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// Neither step needs the path to exist; lexically_normal folds steps such as "x/.." as text.
fs::path FullPath(const fs::path& path) { return fs::absolute(path).lexically_normal(); }

// The full path of a folder as text without trailing separators; none when it cannot be made.
std::optional<std::string> FullFolderText(const fs::path& folder) {
  try {
    return TrimTrailingSeparators(Utf8Of(FullPath(folder)));
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
}

// Gives a bare "n.exe" the folder ".", so Sibling and QuarantineOf still return a path with a
// folder part.
fs::path FolderOrDot(const fs::path& path) {
  const fs::path folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLowerHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }

}  // namespace

LauncherFiles::LauncherFiles(const Path& exe_path, std::optional<std::string> channel)
    : channel_(std::move(channel)) {
  // Of relies on this throw to turn an empty path into none.
  if (exe_path.empty()) throw ArgumentException("the launcher's path is empty");
  exe_path_ = FullPath(exe_path);
  // Kept without a trailing separator, matching what FullFolderText produces, so RunsFrom can
  // compare the two texts directly.
  folder_ = TrimTrailingSeparators(Utf8Of(exe_path_.parent_path()));
  NameParts parts = SplitName(Utf8Of(exe_path_.filename()));
  stem_ = std::move(parts.stem);
  extension_ = std::move(parts.extension);
  // For a launcher "A.B.exe" the own names are "A.B.exe", "A.B.previous.exe", "A.B.incoming.exe"
  // and "A.B.previous.exe.old"; only the last puts a suffix after the extension.
  own_names_ = {stem_ + extension_, stem_ + ".previous" + extension_,
                stem_ + ".incoming" + extension_, stem_ + ".previous" + extension_ + ".old"};
}

std::optional<LauncherFiles> LauncherFiles::Of(const Path& exe_path,
                                               std::optional<std::string> channel) {
  if (exe_path.empty()) return std::nullopt;
  // Only the two failures the constructor documents become none; any other exception reaches the
  // caller.
  try {
    return LauncherFiles(exe_path, std::move(channel));
  } catch (const ArgumentException&) {
  } catch (const fs::filesystem_error&) {
  }
  return std::nullopt;
}

LauncherFiles::Path LauncherFiles::Sibling(const Path& path, std::string_view tag) {
  const NameParts parts = SplitName(Utf8Of(path.filename()));
  // For example, "dir/n.exe" with tag "previous" gives "dir/n.previous.exe", and "n.exe" with tag
  // "incoming" gives "./n.incoming.exe".
  return FolderOrDot(path) / PathFromUtf8(parts.stem + "." + std::string(tag) + parts.extension);
}

LauncherFiles::Path LauncherFiles::QuarantineOf(const Path& path) {
  return FolderOrDot(path) / "quarantine";
}

std::optional<std::string_view> LauncherFiles::ChannelOf(std::string_view name) {
  // Entry i is the channel of kKnownNames[i], so the two arrays must keep the same length and
  // order.
  static constexpr std::array<std::string_view, 6> kChannels = {"live", "dev", "test",
                                                                "live", "dev", "test"};
  for (std::size_t i = 0; i < kKnownNames.size(); ++i) {
    if (EqualsIgnoreAsciiCase(kKnownNames[i], name)) return kChannels[i];
  }
  return std::nullopt;
}

bool LauncherFiles::IsQuarantinedName(std::string_view name, std::string_view extension) {
  // The extension is matched ignoring case, so a name ending in "EXE" passes for ".exe"; the hash
  // part below must still be lower case.
  if (!text::EndsWithIgnoreAsciiCase(name, extension)) return false;
  const std::string_view rest = name.substr(0, name.size() - extension.size());
  const auto dash = rest.find('-');
  // Needs at least one character before the first dash and exactly 64 after it. With "4-4-"
  // followed by 62 hex digits, the first dash is at 1 and leaves 64 characters, but the second
  // dash then fails the hex check.
  if (dash == std::string_view::npos || dash == 0 || rest.size() - dash - 1 != 64) return false;
  for (char c : rest.substr(0, dash)) {
    if (!IsDigit(c)) return false;
  }
  for (char c : rest.substr(dash + 1)) {
    if (!IsLowerHex(c)) return false;
  }
  return true;
}

std::optional<std::string> LauncherFiles::BrowserStem(std::string_view stem) {
  // For "n (12)" the stem must end in ')', the last " (" must not start the stem, and one to four
  // ASCII digits must lie between them; the part before " (" is returned.
  if (stem.empty() || stem.back() != ')') return std::nullopt;
  const auto open = stem.rfind(" (");
  if (open == std::string_view::npos || open == 0) return std::nullopt;
  // Takes the text between " (" and the final ')'. For "n (12)", with size 6 and open 1, this is
  // substr(3, 2), which is "12".
  const std::string_view digits = stem.substr(open + 2, stem.size() - open - 3);
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  for (char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
  }
  return std::string(stem.substr(0, open));
}

bool LauncherFiles::RunsFrom(const Path& folder) const {
  // Both sides are full, normalised, stripped of trailing separators and compared ignoring ASCII
  // case, so "App/", "app" and "x/../App" all match a launcher in "App".
  const auto full = FullFolderText(folder);
  return full && !full->empty() && EqualsIgnoreAsciiCase(*full, folder_);
}

bool LauncherFiles::IsOwnTopEntry(const Path& folder, std::string_view name,
                                  bool is_folder) const {
  if (!RunsFrom(folder)) return false;
  if (is_folder) {
    // A folder counts only when it is named "quarantine" in any case and holds nothing but
    // quarantined files; an empty quarantine folder counts.
    return EqualsIgnoreAsciiCase(name, "quarantine") &&
           HoldsOnlyQuarantined(folder / PathFromUtf8(name));
  }
  for (const std::string& own : own_names_) {
    if (EqualsIgnoreAsciiCase(own, name)) return true;
  }
  return false;
}

bool LauncherFiles::HoldsOnlyQuarantined(const Path& folder) const {
  // A link standing in for the folder is not walked (the listing refuses it): it is nothing the
  // launcher made.
  std::vector<files::DirEntry> entries;
  try {
    entries = files::ListDirectory(folder);
  } catch (const Exception&) {
    return false;
  }
  for (const auto& entry : entries) {
    // A single subfolder or other non-file entry makes the whole folder foreign.
    if (entry.info.type != files::EntryType::kFile) return false;
    if (!IsQuarantinedName(entry.name, extension_)) return false;
  }
  return true;
}

bool LauncherFiles::IsOwnCopy(std::string_view name, const Path& folder) const {
  const NameParts parts = SplitName(name);
  if (!EqualsIgnoreAsciiCase(parts.extension, extension_)) return false;
  // Both stems lose any browser suffix, so "n (2).exe" and "n.exe" count as copies of each other
  // in either direction.
  const std::string name_stem = BrowserStem(parts.stem).value_or(parts.stem);
  const std::string own_stem = BrowserStem(stem_).value_or(stem_);
  if (EqualsIgnoreAsciiCase(name_stem, own_stem)) return true;
  // Otherwise the name may still be a known executable of the launcher's channel. Only this alias
  // test requires folder to be the launcher's own; the stem test above ignores folder.
  return IsAliasOf(name_stem + extension_, folder);
}

bool LauncherFiles::IsBrowserCopyOf(std::string_view name, const Path& folder) const {
  if (!RunsFrom(folder)) return false;
  const NameParts parts = SplitName(name);
  if (!EqualsIgnoreAsciiCase(parts.extension, extension_)) return false;
  // True only when the launcher itself runs under a browser name such as "n (2).exe" and name is
  // its original "n.exe" with the launcher's extension; the name's own stem is not stripped.
  const auto own_browser_stem = BrowserStem(stem_);
  return own_browser_stem && EqualsIgnoreAsciiCase(*own_browser_stem, parts.stem);
}

bool LauncherFiles::IsAliasOf(std::string_view name, const Path& folder) const {
  if (!channel_ || !RunsFrom(folder)) return false;
  const auto name_channel = ChannelOf(name);
  if (!name_channel || *name_channel != *channel_) return false;
  // Both names must be known executables of channel_. The launcher's stem loses any browser suffix
  // first, so "<known> (2).exe" counts as its known name.
  const auto own_channel = ChannelOf(BrowserStem(stem_).value_or(stem_) + extension_);
  return own_channel && *own_channel == *channel_;
}

std::optional<std::string> LauncherFiles::OtherLauncherIn(const Path& folder) const {
  // Known names are tried in table order, and the first one that passes every check is returned.
  for (std::string_view name : kKnownNames) {
    Path candidate;
    std::optional<files::EntryInfo> info;
    try {
      // A name whose path cannot be made full, or whose status cannot be read, is skipped rather
      // than reported.
      candidate = FullPath(folder / PathFromUtf8(name));
      info = files::StatFollow(candidate);
    } catch (const fs::filesystem_error&) {
      continue;
    } catch (const Exception&) {
      continue;
    }
    // The status follows links, so a link to a file counts as a file; missing entries and folders
    // are skipped.
    if (!info || info->type != files::EntryType::kFile) continue;
    // The launcher's own executable, compared as full path text ignoring ASCII case, is never
    // another launcher.
    if (EqualsIgnoreAsciiCase(Utf8Of(candidate), Utf8Of(exe_path_))) continue;
    // The original of a browser-renamed launcher and the known names of its own channel both
    // belong to this launcher.
    if (IsBrowserCopyOf(name, folder) || IsAliasOf(name, folder)) continue;
    return std::string(name);
  }
  return std::nullopt;
}

}  // namespace kova::updater
