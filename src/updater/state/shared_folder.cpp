/*
 * Reads, writes and inspects the ".kova-shared" marker and picks the top-level names a shared
 * client folder records. Read chains ReadMarkerBytes and Parse and turns input/output and access
 * errors into none; each marker query looks at client_folder / kMarkerName. Snapshot, Collisions
 * and IsGamesTop compare names after folding, with Plain also cutting trailing dots and blanks.
 */
#include "updater/state/shared_folder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "base/errors.h"
#include "base/files.h"
#include "base/path_text.h"
#include "base/text.h"
#include "updater/documents/launcher_files.h"
#include "updater/documents/lock_rule.h"
#include "updater/documents/quarantine_names.h"
#include "updater/state/file_util.h"

namespace kova::updater {

namespace {

// Folded names with this prefix belong to the launcher, and Snapshot never records them.
constexpr std::string_view kReservedPrefix = ".kova-";

std::optional<std::string> ReadMarkerBytes(const SharedFolder::Path& path) {
  const auto info = files::StatNoFollow(path);
  // StatNoFollow keeps a link named like the marker from being read; it gives none.
  if (!info || info->type != files::EntryType::kFile) return std::nullopt;
  files::File file =
      files::File::Open(path, files::Access::kRead, files::Disposition::kOpenExisting,
                        files::Share::kRead | files::Share::kWrite | files::Share::kDelete);
  const std::uint64_t length = file.Size();
  // Reads at most kMaxBytes, looping because a read may return fewer bytes; a zero read ends early
  // if the file shrank after Size.
  const auto want = static_cast<std::size_t>(std::min(length, SharedFolder::kMaxBytes));
  std::string bytes(want, '\0');
  std::size_t done = 0;
  while (done < want) {
    const std::size_t got =
        file.Read(std::as_writable_bytes(std::span<char>(bytes.data() + done, want - done)));
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  // For an oversized file the partly read last line is dropped: the text is cut after its last LF,
  // or emptied when there is none, which Parse then refuses at the header check.
  if (length > SharedFolder::kMaxBytes) {
    const std::size_t last = bytes.rfind('\n');
    bytes.resize(last == std::string::npos ? 0 : last + 1);
  }
  return bytes;
}

}  // namespace

std::string SharedFolder::Fold(std::string_view name) { return LockRule::AsciiFold(name); }

std::string SharedFolder::Plain(std::string_view name) {
  std::string plain = Fold(name);
  while (!plain.empty() && (plain.back() == '.' || plain.back() == ' ')) plain.pop_back();
  return plain;
}

std::string SharedFolder::Format(const std::vector<std::string>& names) {
  std::string bytes(kHeader);
  bytes += '\n';
  for (const std::string& name : names) {
    if (name.empty() || name.find_first_of("\r\n") != std::string::npos) continue;
    // break, not continue: after the first name that does not fit, shorter names that would fit
    // are dropped too, so the record holds a prefix of the list.
    if (bytes.size() + name.size() + 1 > kMaxBytes) break;
    bytes += name;
    bytes += '\n';
  }
  return bytes;
}

std::optional<OrdinalSet> SharedFolder::Parse(std::string_view bytes) {
  if (!text::IsValidUtf8(bytes)) return std::nullopt;
  const std::size_t first = bytes.find('\n');
  // The header must be the exact first line, so a BOM before it or a CR before the LF fails.
  if (first == std::string_view::npos || bytes.substr(0, first) != kHeader) return std::nullopt;
  if (bytes.back() != '\n') return std::nullopt;
  OrdinalSet names;
  std::string_view rest = bytes.substr(first + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // The last byte is LF, so end is never npos here; empty lines are skipped, and folding merges
    // names such as "Photos" and "photos".
    if (end > 0) names.insert(Fold(rest.substr(0, end)));
    rest.remove_prefix(end + 1);
  }
  return names;
}

std::optional<OrdinalSet> SharedFolder::Read(const Path& path) {
  try {
    const std::optional<std::string> bytes = ReadMarkerBytes(path);
    if (!bytes) return std::nullopt;
    return Parse(*bytes);
  } catch (const IOException&) {
  } catch (const UnauthorizedAccessException&) {
  }
  return std::nullopt;
}

void SharedFolder::Write(const Path& client_folder, std::string_view bytes) {
  FileUtil::WriteAtomic(client_folder / kMarkerName, bytes);
}

bool SharedFolder::HasMarker(const Path& client_folder) {
  return Read(client_folder / kMarkerName).has_value();
}

bool SharedFolder::MarkerPresent(const Path& client_folder) {
  try {
    return files::Exists(client_folder / kMarkerName);
  } catch (const Exception&) {
    return true;
  }
}

bool SharedFolder::MarkerIsFile(const Path& client_folder) {
  try {
    const auto info = files::StatNoFollow(client_folder / kMarkerName);
    return info && info->type == files::EntryType::kFile;
  } catch (const Exception&) {
    return false;
  }
}

std::optional<OrdinalSet> SharedFolder::PlayersEntries(const Path& client_folder) {
  return Read(client_folder / kMarkerName);
}

bool SharedFolder::IsGamesTop(std::string_view folded) {
  const std::string plain = Plain(folded);
  return plain.starts_with(kReservedPrefix) || Quarantine::IsGameFolder(plain);
}

std::vector<std::string> SharedFolder::Snapshot(const Path& folder, const LauncherFiles* files) {
  if (!files::Exists(folder)) return {};
  OrdinalSet names;
  for (const files::DirEntry& entry : files::ListDirectory(folder)) {
    std::string folded = Fold(entry.name);
    // Reserved names are matched after folding, so ".KOVA-next" is skipped as well.
    if (folded.starts_with(kReservedPrefix)) continue;
    if (files != nullptr &&
        files->IsOwnTopEntry(folder, entry.name, entry.info.type == files::EntryType::kDirectory)) {
      continue;
    }
    names.insert(std::move(folded));
  }
  return {names.begin(), names.end()};
}

std::vector<std::string> SharedFolder::Collisions(const std::vector<std::string>& names) {
  std::vector<std::string> colliding;
  for (const std::string& name : names) {
    // Tests the Plain form but returns the name as given, so "system. " is kept with its dot and
    // blank.
    if (Quarantine::IsGameFolder(Plain(name))) colliding.push_back(name);
  }
  return colliding;
}

}  // namespace kova::updater
