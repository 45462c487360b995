// One pass of the quarantine after a check: entries the release does not list that the game
// would load are moved into a run folder under ".kova-quarantine", every move recorded first in
// "quarantine.log"; other strays are only noted. Old run folders are pruned to the nine newest.
//
//   QuarantineRun run;
//   run.root = folder; run.manifest = &manifest; run.clock = ...; run.note = ...;
//   std::optional<std::filesystem::path> run_folder;
//   run.Run(report, result.quarantined, run_folder);   // UpdateFailedException when blocked
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "updater/client/client_checker.h"
#include "updater/client/file_ops.h"
#include "updater/documents/manifest.h"

namespace kova::updater {

class LauncherFiles;

class QuarantineRun {
 public:
  using Path = std::filesystem::path;
  // Whether a folded top-level name is one of the game's folders in a shared client folder.
  using GamesTopTest = std::function<bool(std::string_view folded_top)>;

  static constexpr std::string_view kFolderName = ".kova-quarantine";
  static constexpr std::string_view kLogName = "quarantine.log";
  static constexpr int kKeptEarlierRuns = 9;

  enum Decision { kLeave = 0, kMove = 1, kMoveOrBlock = 2 };

  Path root;
  const Manifest* manifest = nullptr;
  std::set<std::string, std::less<>> leaving;  // folded paths the transaction removes
  std::vector<Path> own_folders;
  std::vector<Path> own_files;
  std::function<std::int64_t()> clock;  // Unix seconds
  std::function<void(const std::string&)> note;
  std::optional<GamesTopTest> shared_tops;  // set when the client folder is a shared folder
  std::optional<Path> run_folder;
  FileOps* files = &RealFileOps();

  void Run(const CheckReport& report, std::vector<std::string>& moved,
           std::optional<Path>& run_folder_out);
  Decision Decide(std::string_view entry) const;

  // The folder lies strictly inside the client folder.
  static bool ExcludedFolder(const Path& client_folder, const Path& folder);
  // Whether foreign entries may be moved out of the folder at all: it holds a release record, or
  // it is (or may become) a client folder. A folder of the player's own is never emptied.
  static bool MayRun(const Path& client_folder, bool known, const LauncherFiles* launcher);

  // Control characters (C0, DEL and C1) become "?".
  static std::string Printable(std::string_view text);
  // The run folder name "yyyyMMdd-HHmmss" and the log's "yyyy-MM-ddTHH:mm:ssZ" of a Unix time,
  // and a text made ASCII for the log (each UTF-16 unit outside ASCII becomes "?"), for the
  // other writers of the quarantine.
  static std::string RunStampOf(std::int64_t unix_seconds);
  static std::string LogTimeOf(std::int64_t unix_seconds);
  static std::string AsciiOf(std::string_view text);
  // Run folder names: "yyyyMMdd-HHmmss", optionally "-<n>" with n > 0; the number, or none.
  static std::optional<std::int64_t> RunNumber(std::string_view name);

 private:
  bool IsOwn(const Path& path) const;
  const Path& ChooseRunFolder();
  void AppendLog(std::string_view text);
  void Prune();
  void Note(const std::string& text) const {
    if (note) note(text);
  }
  Path QuarantineFolder() const { return root / std::string(kFolderName); }

  const std::set<std::string, std::less<>>& Listed() const;

  // Folded manifest paths, for the manifest they were made from.
  mutable std::set<std::string, std::less<>> listed_;
  mutable const Manifest* listed_for_ = nullptr;
};

}  // namespace kova::updater
