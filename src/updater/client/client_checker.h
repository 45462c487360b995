// Compares a client folder with a signed manifest, and owns the path and file primitives the
// updater uses on the client folder: client path to full path (never outside the folder), the
// linked folder on a path, hashing a file and reading a byte range.
//
//   ClientChecker checker(folder, 4);
//   auto full = checker.Resolve("system/l2.exe");          // RefusedException when it leaves
//   auto [sha, size, ticks] = ClientChecker::HashFile(full);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/files.h"
#include "updater/documents/client_paths.h"
#include "updater/documents/manifest.h"
#include "updater/state/art_record.h"

namespace kova::updater {

struct FileHash {
  std::string sha256;            // 64 lower-case hex digits
  std::int64_t size = 0;         // bytes read
  std::int64_t write_ticks = 0;  // last write, UTC ticks, taken before reading
};

enum class CheckMode { Simple = 0, Full = 1 };
std::string_view NameOf(CheckMode mode);

enum class ProblemKind {
  Missing = 0,
  NotARegularFile = 1,
  LinkedDirectory = 2,
  SizeMismatch = 3,
  HashMismatch = 4,
  SpotCheckFailed = 5,
};
std::string_view NameOf(ProblemKind kind);

struct FileProblem {
  FileEntry entry;
  ProblemKind kind = ProblemKind::Missing;
  std::string detail;

  // "system/a.dat: SizeMismatch (12 bytes, the manifest says 10)".
  std::string ToString() const;
};

struct CheckReport {
  std::vector<FileProblem> problems;  // at most one per listed file, by path
  // Client paths that should not be there; a trailing "/" marks a linked folder not entered.
  std::vector<std::string> unlisted;
  // Folders whose listing failed, each ending in "/" ("./" for the client folder itself).
  std::vector<std::string> unreadable;
  // Every unlisted and unreadable entry -> its full path as found.
  std::map<std::string, std::filesystem::path> full_paths;
  std::int64_t hashed_bytes = 0;
  int hashed = 0;
  int trusted = 0;
  int spot_checked = 0;
};

class LauncherFiles;

class ClientChecker {
 public:
  using Path = std::filesystem::path;
  // A uniform integer in [0, bound).
  using RandomFn = std::function<std::int64_t(std::int64_t bound)>;
  // (files done, files total, bytes done, bytes total), called from the hashing workers.
  using ProgressFn = std::function<void(int, int, std::int64_t, std::int64_t)>;
  // Whether a folded top-level name is one of the game's folders in a shared client folder.
  using GamesTopTest = std::function<bool(std::string_view folded_top)>;

  // The launcher's own files; its top-level entries are never unlisted. Set before Check.
  const LauncherFiles* launcher = nullptr;
  // Set when the client folder is shared: top-level entries other than game folders are the
  // player's and are not scanned.
  std::optional<GamesTopTest> shared_tops;

  // A parallelism below 1 is raised to 1.
  ClientChecker(const Path& root, int parallelism);

  const Path& Root() const noexcept { return paths_.Root(); }
  int Parallelism() const noexcept { return parallelism_; }

  Path Resolve(std::string_view client_path) const { return paths_.Resolve(client_path); }
  std::optional<Path> LinkedAncestor(const Path& full) const {
    return paths_.LinkedAncestor(full);
  }

  // Reads the whole file (never through a link at its last component); I/O and access errors
  // are thrown.
  static FileHash HashFile(const Path& full);
  // Compares the folder with the manifest. Reads and updates `art` (the caller saves it).
  CheckReport Check(const Manifest& manifest, CheckMode mode, ArtMap& art, int spot_checks,
                    const RandomFn& random, const CancelToken& cancel,
                    const ProgressFn& progress = nullptr) const;
  // The walk for entries that should not be there; fills Unlisted, Unreadable and FullPaths.
  void ScanUnlisted(const Manifest& manifest, CheckReport& report,
                    const CancelToken& cancel) const;

  static std::optional<std::string> ReadRange(const Path& full, std::uint64_t offset,
                                              std::uint64_t length,
                                              files::Share share = files::Share::kRead) {
    return ClientPaths::ReadRange(full, offset, length, share);
  }

 private:
  ClientPaths paths_;
  int parallelism_;
};

}  // namespace kova::updater
