// The update transaction: swaps staged files into a client folder and old ones out so that an
// update stopped at any moment is completed or undone by the next run.
//
//   Transaction t(checker);
//   t.Begin(installed_sha, target_sha);
//   ... staging leaves "<sha256>.ok" files at t.ReadyPath(sha) ...
//   t.AddReplace(entry); t.AddRemove(old_entry);
//   auto notes = t.Commit([&] { SaveInstalled(); }, [&] { return InstalledSha256(); });
//
// Every run begins with Recover, which rolls back (1) or forward (2) what an earlier run left,
// or clears a damaged work folder (3) so that the caller checks the client in full.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "updater/client/client_checker.h"
#include "updater/client/file_ops.h"
#include "updater/client/journal.h"
#include "updater/documents/manifest.h"

namespace kova::updater {

class Transaction {
 public:
  using Path = std::filesystem::path;
  using Op = JournalOp;

  static constexpr std::string_view kWorkName = ".kova-update";
  static constexpr std::string_view kJournalName = "journal.json";
  static constexpr std::string_view kCommittedName = "committed";

  explicit Transaction(const ClientChecker& checker, FileOps& ops = RealFileOps());

  const Path& Work() const noexcept { return work_; }
  const std::vector<Op>& Ops() const noexcept { return ops_; }

  // Fails with InvalidOperationException while an unfinished journal is there.
  void Begin(std::string previous_sha256, std::string target_sha256);
  Path ReadyPath(std::string_view sha256) const;
  Path ScratchPath(int n) const;
  void AddReplace(const FileEntry& entry);
  void AddRemove(const FileEntry& entry);
  // `landed` records the target release as installed; `read_installed` answers the installed
  // record's manifest SHA-256 (empty when none). Returns notes for the player. When the journal
  // cannot be written, nothing was swapped: the transaction is abandoned (the ready files stay)
  // and UpdateFailedException reports it.
  std::vector<std::string> Commit(const std::function<void()>& landed,
                                  const std::function<std::string()>& read_installed);
  void Abandon();
  // 0 nothing to do, 1 rolled back, 2 rolled forward, 3 damaged (check the client in full).
  // Without a journal it finishes what a stopped cleanup left (0); `note` then tells only what
  // could not be deleted yet.
  int Recover(std::string_view installed_sha256, std::string& note);

  static std::string_view TierName(Tier tier) { return KovaManifest::TierName(tier); }

 private:
  // False for a player file that exists by now (it is left as it is); throws for a wrong tier
  // or a player file to be removed.
  bool Guard(const FileEntry& entry, bool replace) const;
  [[noreturn]] void AbandonUnjournalled(const Exception& e);
  void MakeWorkReal();
  // The entries of "staged" that Begin deletes: all but the ready files.
  std::vector<Path> NotReadyInStaged() const;
  // Deletes "backup", the commit marker and what Begin deletes in "staged"; what cannot be
  // deleted yet becomes a note.
  void ClearUnjournalled(std::vector<std::string>& notes);
  void WriteJournal();
  void Swap(const Op& op);
  void Undo(const Op& op);
  std::vector<std::string> RollBack(const std::vector<Op>& ops, std::vector<std::string>& notes);
  void FlushTouched(const std::vector<Op>& ops);
  void PruneEmptyParents(Path folder);
  void Cleanup();
  void TryCleanup(std::vector<std::string>& notes);
  void DeleteTree(const Path& path);
  Path Staged() const { return work_ / "staged"; }
  Path Backup() const { return work_ / "backup"; }

  const ClientChecker& checker_;
  FileOps& files_;
  Path work_;
  std::vector<Op> ops_;
  std::map<std::string, std::string, std::less<>> ready_;  // SHA-256 -> slot holding it
  std::string previous_;
  std::string target_;
};

}  // namespace kova::updater
