/*
 * Moves unknown entries of a checked client folder into a time-stamped run folder under the
 * quarantine folder, and keeps a tab-separated ASCII log of each move and prune. Run takes the
 * unlisted and unreadable entries of a CheckReport and skips the names in `leaving`. For each
 * remaining entry it lets Decide choose to leave it, move it, or move it and block the game if the
 * move fails, and it holds back the launcher's own files through IsOwn. It hashes files for the
 * log line, creates the run folder lazily on the first move, and renames without replacing.
 * Entries that must be moved but cannot be collect into one exception raised after every entry is
 * handled, and a run that moved anything prunes older runs first.
 */
#include "updater/client/quarantine_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/errors.h"
#include "base/files.h"
#include "base/path_text.h"
#include "updater/documents/lock_rule.h"
#include "updater/documents/quarantine_names.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

using files::EntryType;
using Path = std::filesystem::path;

// UTC calendar fields of a Unix time.
struct Utc {
  // Zero-initialising declarations are not used; every field is filled by UtcOf.
  int year, month, day, hour, minute, second;
};

// floor<days> rounds toward the past, so negative times still give a time of day between 0 and
// 86399 seconds. For example, 86399 gives 1970-01-01 23:59:59.
Utc UtcOf(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds time{seconds(unix_seconds)};
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  return {int(date.year()), int(unsigned(date.month())), int(unsigned(date.day())),
          int(clock.hours().count()), int(clock.minutes().count()),
          int(clock.seconds().count())};
}

std::string LogTime(std::int64_t unix_seconds) {
  const Utc t = UtcOf(unix_seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return text;
}

// Always 15 characters with '-' at index 8; for example, 0 gives "19700101-000000". RunNumber
// depends on this shape.
std::string RunStamp(std::int64_t unix_seconds) {
  const Utc t = UtcOf(unix_seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// The log is ASCII: every UTF-16 unit of a character outside it is written as "?".
std::string Ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    out += length == 4 ? "??" : "?";
    i += std::min(length, text.size() - i);
  }
  return out;
}

std::string_view StripSlash(std::string_view entry) {
  if (entry.ends_with('/')) entry.remove_suffix(1);
  return entry;
}

// On systems with a backslash separator, forward slashes become backslashes. Trailing separators
// are trimmed, but never past the first character, so a root of "/" or "\" stays intact.
std::string FoldedText(const Path& path) {
  std::string text = LockRule::AsciiFold(Utf8Of(path));
  if constexpr (Path::preferred_separator == '\\') std::replace(text.begin(), text.end(), '/', '\\');
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

// The path equals the folder or lies below it (ASCII letters compared without case).
bool Within(const Path& path, const Path& folder) {
  const std::string p = FoldedText(path);
  const std::string f = FoldedText(folder);
  if (p == f) return true;
  return p.size() > f.size() && p.starts_with(f) &&
         p[f.size()] == static_cast<char>(Path::preferred_separator);
}

std::string ErrorText(const Exception& e) { return QuarantineRun::Printable(e.Message()); }

}  // namespace

std::string QuarantineRun::RunStampOf(std::int64_t unix_seconds) { return RunStamp(unix_seconds); }
std::string QuarantineRun::LogTimeOf(std::int64_t unix_seconds) { return LogTime(unix_seconds); }
std::string QuarantineRun::AsciiOf(std::string_view text) { return Ascii(text); }

// C0 controls and DEL become one '?' each. The two-byte UTF-8 forms C2 80 to C2 9F also become a
// single '?', consuming both bytes.
std::string QuarantineRun::Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out.push_back('?');
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out.push_back('?');  // U+0080..U+009F
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// A bare 15-character stamp gives 0, and a stamp followed by "-3" gives 3. At most 18 digits keeps
// stoll from overflowing, and "-0" is rejected, so suffixed runs are always at least 1.
std::optional<std::int64_t> QuarantineRun::RunNumber(std::string_view name) {
  if (name.size() < 15 || name[8] != '-') return std::nullopt;
  for (std::size_t i = 0; i < 15; ++i) {
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return std::nullopt;
  }
  if (name.size() == 15) return 0;
  const std::string_view rest = name.substr(16);
  if (name[15] != '-' || rest.empty() || rest.size() > 18 ||
      rest.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::int64_t number = std::stoll(std::string(rest));
  if (number <= 0) return std::nullopt;
  return number;
}

// The client folder itself is not excluded; only a folder strictly below it is.
bool QuarantineRun::ExcludedFolder(const Path& client_folder, const Path& folder) {
  if (FoldedText(client_folder) == FoldedText(folder)) return false;
  return Within(folder, client_folder);
}

bool QuarantineRun::MayRun(const Path& client_folder, bool known, const LauncherFiles* launcher) {
  // The folder's own test answers true whenever it is told the folder is known, so it is asked
  // with what is actually known: nothing, for a folder without a release record.
  return known || Quarantine::IsClientFolder(client_folder, false, launcher);
}

// When shared_tops is set, top-level entries and entries under tops it rejects are left. A folder
// is moved only below a game folder, and only if it is neither listed nor an ancestor of a listed
// path. A file is chosen by LockRule first, then by executable name and top folder.
QuarantineRun::Decision QuarantineRun::Decide(std::string_view entry) const {
  const bool folder = entry.ends_with('/');
  const std::string folded = LockRule::AsciiFold(StripSlash(entry));
  const std::size_t slash = folded.find('/');
  const bool at_top = slash == std::string::npos;
  const std::string_view top = std::string_view(folded).substr(0, slash);
  const std::string_view name =
      std::string_view(folded).substr(folded.rfind('/') == std::string::npos ? 0
                                                                               : folded.rfind('/') + 1);
  if (shared_tops && (at_top || !(*shared_tops)(top))) return kLeave;
  if (folder) {
    if (folded == "." || !Quarantine::IsGameFolder(top)) return kLeave;
    const auto& listed = Listed();
    if (listed.contains(folded)) return kLeave;
    const std::string below = folded + "/";
    // lower_bound finds the first listed path not less than "x/"; if it starts with "x/", the
    // folder holds a listed file.
    const auto it = listed.lower_bound(below);
    if (it != listed.end() && it->starts_with(below)) return kLeave;
    return kMove;
  }
  if (LockRule::IsLocked(StripSlash(entry))) return kMoveOrBlock;
  if (!Quarantine::IsExecutableName(name)) return kLeave;
  if (top == "system" || top == "l2text") return kMoveOrBlock;
  if (at_top || Quarantine::IsGameFolder(top) || KovaManifest::IsPlayerDir(top)) return kMove;
  return kLeave;
}

// The cache is rebuilt whenever the manifest pointer differs from the one it was built for. A null
// manifest gives an empty set.
const std::set<std::string, std::less<>>& QuarantineRun::Listed() const {
  if (listed_for_ != manifest) {
    listed_.clear();
    if (manifest) {
      for (const FileEntry& entry : manifest->Files()) {
        listed_.insert(LockRule::AsciiFold(entry.path));
      }
    }
    listed_for_ = manifest;
  }
  return listed_;
}

// An own folder counts only when it lies strictly inside root. The path matches if it lies in that
// folder, or if it is a folder entry containing it.
bool QuarantineRun::IsOwn(const Path& path) const {
  for (const Path& file : own_files) {
    if (FoldedText(file) == FoldedText(path)) return true;
  }
  for (const Path& folder : own_folders) {
    if (ExcludedFolder(root, folder) && (Within(path, folder) || Within(folder, path))) {
      return true;
    }
  }
  return false;
}

// The folder is chosen once and reused for every later move. A link at the quarantine path is
// removed, and any other non-directory is cleared of attributes and deleted, before the folder is
// created. Taken stamps get "-1", "-2" and so on until a name is free.
const Path& QuarantineRun::ChooseRunFolder() {
  if (run_folder) return *run_folder;
  const Path q = QuarantineFolder();
  if (const auto info = files::StatNoFollow(q)) {
    if (info->type == EntryType::kLink) {
      files->RemoveTree(q);  // the link only
    } else if (info->type != EntryType::kDirectory) {
      files->ClearAttributes(q);
      files->RemoveFile(q);
    }
  }
  files->CreateDirectories(q);
  const std::string stamp = RunStamp(clock());
  Path candidate = q / stamp;
  for (int n = 1; files::StatNoFollow(candidate); ++n) {
    candidate = q / (stamp + "-" + std::to_string(n));
  }
  files->CreateDirectories(candidate);
  run_folder = candidate;
  return *run_folder;
}

void QuarantineRun::AppendLog(std::string_view text) {
  // The log timestamp uses the same clock as the run stamps, and the whole line is folded to
  // ASCII.
  files->Append(QuarantineFolder() / std::string(kLogName),
                Ascii(LogTime(clock()) + "\t" + std::string(text) + "\n"));
}

void QuarantineRun::Run(const CheckReport& report, std::vector<std::string>& moved,
                        std::optional<Path>& run_folder_out) {
  // run_folder_out is set again only by a successful move, so it stays empty when nothing moves.
  run_folder_out.reset();
  std::vector<std::string> entries = report.unlisted;
  entries.insert(entries.end(), report.unreadable.begin(), report.unreadable.end());
  std::vector<std::string> blocked;
  const std::size_t moved_before = moved.size();
  for (const std::string& entry : entries) {
    // Entries in `leaving` are skipped without even a note.
    if (leaving.contains(LockRule::AsciiFold(StripSlash(entry)))) continue;
    const Decision d = Decide(entry);
    const std::string shown = Printable(entry);
    if (d == kLeave) {
      Note("seen, not moved: " + shown);
      continue;
    }
    const bool is_folder = entry.ends_with('/');
    Path full;
    // A full path given by the report takes precedence over joining the entry onto root.
    if (const auto it = report.full_paths.find(entry); it != report.full_paths.end()) {
      full = it->second;
    } else {
      full = root / PathFromUtf8(StripSlash(entry));
    }
    if (IsOwn(full)) {
      if (d == kMoveOrBlock) {
        Note("the launcher's own file is in a game folder the game loads from: " + shown);
        blocked.push_back(shown);
      } else {
        Note("seen, not moved (the launcher's own folder): " + shown);
      }
      continue;
    }
    // Folders are logged with size 0 and "dir", and links with "link", without being followed or
    // hashed.
    std::string size = "0";
    std::string hash = "dir";
    if (!is_folder) {
      const auto info = files::StatNoFollow(full);
      if (info && info->type == EntryType::kLink) {
        hash = "link";
      } else {
        try {
          const FileHash described = ClientChecker::HashFile(full);
          size = std::to_string(described.size);
          hash = described.sha256;
        } catch (const IOException&) {
          size = "?", hash = "unreadable";
        } catch (const UnauthorizedAccessException&) {
          size = "?", hash = "unreadable";
        }
      }
    }
    const auto failed = [&](const Exception& e) {
      Note("could not be moved to quarantine: " + shown + ": " + ErrorText(e));
      if (d == kMoveOrBlock) blocked.push_back(shown);
    };
    try {
      const Path& folder = ChooseRunFolder();
      const Path destination = folder / PathFromUtf8(StripSlash(entry));
      AppendLog("moved\t" + shown + "\t" + size + "\t" + hash + "\t" + Utf8Of(folder.filename()));
      files->CreateDirectories(destination.parent_path());
      // An existing destination is not overwritten; a false result is raised as an already-exists
      // error instead.
      if (!files->RenameNoReplace(full, destination)) {
        ThrowIoError(IoError::kAlreadyExists, 0, "move " + Utf8Of(full));
      }
      moved.push_back(entry);
      run_folder_out = folder;
      Note("moved to quarantine: " + shown + " (" + hash + ")");
    } catch (const IOException& e) {
      failed(e);
    } catch (const UnauthorizedAccessException& e) {
      failed(e);
    }
  }
  // Pruning runs only after this call moved at least one entry.
  if (moved.size() > moved_before) Prune();
  if (!blocked.empty()) {
    std::string names;
    for (const auto& name : blocked) names += (names.empty() ? "" : ", ") + name;
    // The throw comes after the loop, so every movable entry is still moved before the game is
    // blocked.
    throw UpdateFailedException(names +
                                ": an unknown file in the game folder could not be moved to "
                                "quarantine; the game will not start beside it");
  }
}

// Keeps the kKeptEarlierRuns newest earlier runs and never touches the current run. Runs sort
// newest first, by the 15-character stamp and then by suffix number, so stamp A, A-1 and A-2 sort
// as A-2, A-1, A.
void QuarantineRun::Prune() {
  struct RunFolder {
    std::string name;
    std::int64_t number;
  };
  std::vector<RunFolder> runs;
  const Path q = QuarantineFolder();
  // What an earlier prune moved out to delete and could not, first.
  files::RemoveLeftovers(q);
  const std::string current = run_folder ? Utf8Of(run_folder->filename()) : "";
  std::vector<files::DirEntry> entries;
  try {
    entries = files::ListDirectory(q);
  } catch (const IOException& e) {
    Note("old quarantine runs could not be listed: " + ErrorText(e));
    return;
  } catch (const UnauthorizedAccessException& e) {
    Note("old quarantine runs could not be listed: " + ErrorText(e));
    return;
  }
  for (const auto& entry : entries) {
    if (entry.info.type != EntryType::kDirectory || entry.name == current) continue;
    if (const auto number = RunNumber(entry.name)) runs.push_back({entry.name, *number});
  }
  std::sort(runs.begin(), runs.end(), [](const RunFolder& a, const RunFolder& b) {
    const int order = a.name.compare(0, 15, b.name, 0, 15);
    return order != 0 ? order > 0 : a.number > b.number;
  });
  std::optional<std::string> log;
  bool log_read = false;
  // Runs before index kKeptEarlierRuns are kept; every later one is removed.
  for (std::size_t i = kKeptEarlierRuns; i < runs.size(); ++i) {
    const std::string& name = runs[i].name;
    try {
      files->RemoveTree(q / PathFromUtf8(name));
    } catch (const Exception& e) {
      const bool kind = dynamic_cast<const IOException*>(&e) ||
                        dynamic_cast<const UnauthorizedAccessException*>(&e);
      // Only I/O and access failures are tolerated; any other exception leaves Prune.
      if (!kind) throw;
      Note("old quarantine run could not be deleted: " + name + ": " + e.Message());
      // The log is read at most once per prune, capped at 1 GiB. If it cannot be read, no failure
      // line is appended.
      if (!log_read) {
        log_read = true;
        try {
          log = files::ReadFileCapped(q / std::string(kLogName), std::uint64_t{1} << 30);
        } catch (const Exception&) {
          log.reset();
        }
      }
      const std::string line = "prune failed\t" + name + "\t";
      // A failure line is written only if the log does not already hold one for this run name, so
      // repeated prunes do not log the same failure again.
      if (log && log->find(line) == std::string::npos) {
        try {
          AppendLog(line + ErrorText(e));
          *log += line;
        } catch (const Exception&) {
        }
      }
      continue;
    }
    try {
      // A failure to write the log does not stop the prune.
      AppendLog("pruned\t" + name);
    } catch (const Exception&) {
    }
    Note("old quarantine run deleted: " + name);
  }
}

}  // namespace kova::updater
