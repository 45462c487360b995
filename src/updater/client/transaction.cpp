/*
 * Swaps staged files into a client folder under a journal, so that a stop at any moment can be
 * finished or undone. Begin empties the work folder except the ready copies in "staged".
 * AddReplace moves each ready copy into a numbered slot, and both AddReplace and AddRemove record
 * an op in ops_. Commit orders the ops, writes the journal, moves each old file into "backup" and
 * each slot into place, then records the release; a failure rolls the ops back in reverse. Recover
 * reads what a stopped run left and rolls it back or forward.
 */
#include "updater/client/transaction.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/errors.h"
#include "base/files.h"
#include "base/path_text.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

using files::EntryType;
using Path = std::filesystem::path;

// Prefers the updater's own Exception message over what().
std::string MessageOf(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
  return e.what();
}

// Rethrows only to read the message; anything not derived from std::exception reads as "unknown
// failure".
std::string MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return MessageOf(e);
  } catch (...) {
    return "unknown failure";
  }
}

// The separator goes in only once `out` holds text: {"a", "b"} with "; " gives "a; b".
std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

bool IsFolderLink(const Path& path, const files::EntryInfo& info) {
  return info.type == EntryType::kLink && files::IsFolderLink(path);
}

// Anything but a folder (a file, a file link, a dangling link) counts as a file at the path.
bool IsFileAt(const Path& path) {
  const auto info = files::StatNoFollow(path);
  return info && info->type != EntryType::kDirectory && !IsFolderLink(path, *info);
}

bool IsRealFolder(const Path& path) {
  const auto info = files::StatNoFollow(path);
  return info && info->type == EntryType::kDirectory;
}

// A file or a link anywhere below the folder (empty subfolders do not count).
bool HoldsFileOrLink(const Path& folder) {
  std::vector<Path> pending{folder};
  while (!pending.empty()) {
    const Path current = std::move(pending.back());
    pending.pop_back();
    for (const auto& entry : files::ListDirectory(current)) {
      if (entry.info.type != EntryType::kDirectory) return true;
      pending.push_back(current / PathFromUtf8(entry.name));
    }
  }
  return false;
}

}  // namespace

// The work folder has a fixed name under the client root, so every run finds an earlier run's
// journal.
Transaction::Transaction(const ClientChecker& checker, FileOps& ops)
    : checker_(checker), files_(ops), work_(checker.Root() / std::string(kWorkName)) {}

// Begin keeps only regular files ending in ".ok" in staged, so ready copies outlive it while
// "part-<n>" scratch files do not.
Transaction::Path Transaction::ReadyPath(std::string_view sha256) const {
  return Staged() / (std::string(sha256) + ".ok");
}

Transaction::Path Transaction::ScratchPath(int n) const {
  return Staged() / ("part-" + std::to_string(n));
}

// A journal blocks only inside a real work folder, because a link at work_ is removed by
// MakeWorkReal rather than followed. After that, everything in work_ except a real "staged" folder
// is deleted, then everything in staged except the ready copies.
void Transaction::Begin(std::string previous_sha256, std::string target_sha256) {
  if (IsRealFolder(work_) && files::StatNoFollow(work_ / std::string(kJournalName))) {
    throw InvalidOperationException("an unfinished update's journal is still there; recover first");
  }
  previous_ = std::move(previous_sha256);
  target_ = std::move(target_sha256);
  ops_.clear();
  ready_.clear();
  MakeWorkReal();
  for (const Path& folder : {Staged(), Backup()}) {
    const auto info = files::StatNoFollow(folder);
    if (info && info->type == EntryType::kLink) files_.RemoveTree(folder);
  }
  if (IsRealFolder(work_)) {
    for (const auto& entry : files::ListDirectory(work_)) {
      // A "staged" that is not a folder is a stray entry like any other.
      if (entry.name != "staged" || entry.info.type != EntryType::kDirectory) {
        DeleteTree(work_ / PathFromUtf8(entry.name));
      }
    }
  }
  for (const Path& entry : NotReadyInStaged()) DeleteTree(entry);
  files_.CreateDirectories(Staged());
  files_.CreateDirectories(Backup());
}

std::vector<Transaction::Path> Transaction::NotReadyInStaged() const {
  std::vector<Path> out;
  if (!IsRealFolder(Staged())) return out;
  for (const auto& entry : files::ListDirectory(Staged())) {
    // "abc.ok" as a regular file stays; "part-1", a numbered slot such as "3", and any folder are
    // listed for deletion.
    const bool ready = entry.info.type == EntryType::kFile && entry.name.size() >= 3 &&
                       entry.name.ends_with(".ok");
    if (!ready) out.push_back(Staged() / PathFromUtf8(entry.name));
  }
  return out;
}

// A regular file has its attributes cleared before removal; a real folder, or nothing at all,
// needs no change.
void Transaction::MakeWorkReal() {
  const auto info = files::StatNoFollow(work_);
  if (!info || info->type == EntryType::kDirectory) return;
  if (info->type != EntryType::kLink) files_.ClearAttributes(work_);
  files_.RemoveTree(work_);  // a link goes as a link; its target is left alone
}

// A missing or mismatched tier is refused. Non-player files always proceed. A player file may only
// be created, so it proceeds only while nothing, not even a link, stands at its resolved path.
bool Transaction::Guard(const FileEntry& entry, bool replace) const {
  const auto tier = KovaManifest::TierOf(entry.path);
  if (!tier || *tier != entry.tier) {
    throw InvalidOperationException(entry.path +
                                    ": no tier, or not the tier the manifest says; never touched");
  }
  if (*tier != Tier::Player) return true;
  if (!replace) {
    throw InvalidOperationException(
        entry.path +
        " is player-owned: it is only ever created when absent, never replaced or removed");
  }
  // The game may write the player's file while the update downloads; that file wins.
  return !files::StatNoFollow(checker_.Resolve(entry.path));
}

// The op's 1-based number names both its slot in staged and its backup in backup. The first op for
// a SHA-256 renames the ready copy into its slot, and ready_ remembers that slot. Later ops with
// equal content copy from it, so two equal files become slot "1" (renamed) and slot "2" (copied
// from "1"). A player file skipped by Guard gets no op and keeps its ready copy.
void Transaction::AddReplace(const FileEntry& entry) {
  if (!Guard(entry, true)) return;
  const std::string n = std::to_string(ops_.size() + 1);
  const Path slot = Staged() / n;
  bool placed;
  if (const auto it = ready_.find(entry.sha256); it != ready_.end()) {
    placed = files_.CopyNoReplace(Staged() / it->second, slot);
  } else {
    placed = files_.RenameNoReplace(ReadyPath(entry.sha256), slot);
    if (placed) ready_.emplace(entry.sha256, n);
  }
  if (!placed) ThrowIoError(IoError::kAlreadyExists, 0, "stage " + Utf8Of(slot));
  ops_.push_back(
      {"replace", entry.path, std::string(TierName(entry.tier)), n, n, entry.sha256, false});
}

void Transaction::AddRemove(const FileEntry& entry) {
  // The result is ignored: Guard returns true for every non-player tier and throws for a player
  // file.
  Guard(entry, false);
  ops_.push_back({"remove", entry.path, std::string(TierName(entry.tier)), "",
                  std::to_string(ops_.size() + 1), "", false});
}

void Transaction::WriteJournal() {
  files_.WriteAtomic(work_ / std::string(kJournalName),
                     JournalFormat::Write({previous_, target_, ops_}));
}

// Each replace records whether a file stood at its path, which Undo uses to tell a file it must
// restore from one the swap may have written. Removes run first, in descending path order, and
// replaces follow in the order they were added.
std::vector<std::string> Transaction::Commit(const std::function<void()>& landed,
                                             const std::function<std::string()>& read_installed) {
  std::vector<Op> removes;
  std::vector<Op> replaces;
  for (Op& op : ops_) {
    if (op.kind == "remove") {
      removes.push_back(std::move(op));
    } else {
      op.existed = IsFileAt(checker_.Resolve(op.path));
      replaces.push_back(std::move(op));
    }
  }
  std::stable_sort(removes.begin(), removes.end(),
                   [](const Op& a, const Op& b) { return a.path > b.path; });
  ops_ = std::move(removes);
  ops_.insert(ops_.end(), std::make_move_iterator(replaces.begin()),
              std::make_move_iterator(replaces.end()));

  try {
    // The slots' names must be on disk before a journal that points at them.
    files_.FlushDirectory(Staged());
    files_.FlushDirectory(work_);
    WriteJournal();
  } catch (const IOException& e) {
    AbandonUnjournalled(e);
  } catch (const UnauthorizedAccessException& e) {
    AbandonUnjournalled(e);
  }

  std::vector<std::string> notes;
  // Every op is rolled back, since Undo skips ops the swaps never reached. A failure at the third
  // of five swaps reads "after 2 of 5 swaps", and a failed final flush reads "5 of 5".
  const auto fail = [&](std::size_t done, std::exception_ptr error) {
    const auto failures = RollBack(ops_, notes);
    std::string message = "the update failed after " + std::to_string(done) + " of " +
                          std::to_string(ops_.size()) + " swaps: " + MessageOf(error) + " -- ";
    message += failures.empty()
                   ? "every original is back"
                   : "ROLLBACK INCOMPLETE, it is retried at the next start: " + Join(failures, "; ");
    throw UpdateFailedException(std::move(message), error);
  };

  std::size_t done = 0;
  try {
    for (; done < ops_.size(); ++done) Swap(ops_[done]);
    // Every swap is on disk before the release record can say that the update happened.
    FlushTouched(ops_);
  } catch (const std::exception&) {
    fail(done, std::current_exception());
  }
  // If recording the release throws, the installed record decides: a record already naming the
  // target means the update stands with a note; anything else rolls every swap back.
  try {
    landed();
  } catch (const std::exception& e) {
    std::string installed;
    try {
      installed = read_installed();
    } catch (const std::exception&) {
      // Unknown counts as not landed.
    }
    if (installed != target_) fail(ops_.size(), std::current_exception());
    notes.push_back("the release record landed but the step after it failed (" + MessageOf(e) +
                    "); the update stands");
  }
  // With the marker present, Recover rolls forward. Without it, Recover rolls forward only when
  // the installed record names the target. Since the release is already recorded, a failure here
  // is only a note.
  try {
    files_.WriteAtomic(work_ / std::string(kCommittedName), target_ + "\n");
  } catch (const IOException& e) {
    notes.push_back("the commit marker could not be written (" + e.Message() + ")");
  } catch (const UnauthorizedAccessException& e) {
    notes.push_back("the commit marker could not be written (" + e.Message() + ")");
  }
  TryCleanup(notes);
  return notes;
}

// Must run inside a catch handler, since current_exception supplies the error for the final throw.
// The journal goes first because Abandon does nothing while one exists.
void Transaction::AbandonUnjournalled(const Exception& e) {
  const std::exception_ptr error = std::current_exception();
  // No swap has happened yet, so a journal that landed after all can go: without it the ready
  // downloads are kept for the next run instead of being cleared by its recovery.
  try {
    files_.RemoveFile(work_ / std::string(kJournalName));
  } catch (const Exception&) {
    // Then the next run's recovery undoes nothing and clears the folder.
  }
  try {
    Abandon();
  } catch (const Exception&) {
    // The journal's failure is the one to report.
  }
  throw UpdateFailedException("the update journal could not be written: " + e.Message(), error);
}

// A folder link on the path stops the swap before anything moves. A removal backs up a file or
// link, leaves a folder alone, then prunes parents it emptied. A replace backs up a file or link,
// deletes without backup a folder holding only empty folders, refuses a folder link or a folder
// with content, then moves the slot in. No move overwrites.
void Transaction::Swap(const Op& op) {
  const Path full = checker_.Resolve(op.path);
  if (checker_.LinkedAncestor(full)) {
    throw IOException(op.path + ": a folder on its path is a link; refusing to write through it");
  }
  const Path backup = Backup() / op.backup;
  const Path parent = full.parent_path();
  const auto move = [&](const Path& from, const Path& to) {
    if (!files_.RenameNoReplace(from, to)) {
      ThrowIoError(IoError::kAlreadyExists, 0, "move " + Utf8Of(from) + " to " + Utf8Of(to));
    }
  };
  if (op.kind == "remove") {
    if (IsFileAt(full)) move(full, backup);
    PruneEmptyParents(parent);
    return;
  }
  const Path slot = Staged() / op.staged;
  if (op.tier == "player") {
    files_.CreateDirectories(parent);
    // The player's own file wins, even one that turned up after planning.
    if (files::StatNoFollow(full) || !files_.RenameNoReplace(slot, full)) files_.RemoveFile(slot);
    return;
  }
  if (const auto info = files::StatNoFollow(full)) {
    if (IsFolderLink(full, *info)) {
      throw IOException(op.path + ": a link stands where the file belongs");
    }
    if (info->type == EntryType::kDirectory) {
      if (HoldsFileOrLink(full)) {
        throw IOException(op.path + ": a folder stands where the file belongs");
      }
      files_.RemoveTree(full);
    } else {
      move(full, backup);
    }
  }
  files_.CreateDirectories(parent);
  move(slot, full);
}

// The climb stops at the first folder that is not real, not empty or not removable. It also stops
// before folders directly under the root: with root "/r", "/r/a/b" may go but "/r/a" stays.
void Transaction::PruneEmptyParents(Path folder) {
  const std::size_t root_length = checker_.Root().native().size();
  while (folder.parent_path().native().size() > root_length) {
    if (!IsRealFolder(folder) || !files::ListDirectory(folder).empty()) return;
    if (!files_.RemoveEmptyDirectory(folder)) return;
    folder = folder.parent_path();
  }
}

// Gathers the three work folders and every folder from each op's parent up to and including the
// root. A climb stops at the first folder already gathered. Folders pruned during the swaps are
// skipped at flush time.
void Transaction::FlushTouched(const std::vector<Op>& ops) {
  std::set<Path> folders{work_, Staged(), Backup()};
  for (const Op& op : ops) {
    for (Path folder = checker_.Resolve(op.path).parent_path();
         folder.native().size() >= checker_.Root().native().size();
         folder = folder.parent_path()) {
      if (!folders.insert(folder).second) break;
    }
  }
  for (const Path& folder : folders) {
    if (IsRealFolder(folder)) files_.FlushDirectory(folder);
  }
}

// Works from disk and the op alone, so Recover can run it from a journal. A backup is renamed over
// whatever stands at the path now. Without a backup, a replace whose path held nothing and whose
// slot is gone may have placed the new file. That file is deleted only if it still hashes to the
// op's SHA-256.
void Transaction::Undo(const Op& op) {
  if (op.tier == "player") return;  // a created player file stays
  const Path full = checker_.Resolve(op.path);
  const Path backup = Backup() / op.backup;
  const bool has_backup = IsRealFolder(Backup()) && files::StatNoFollow(backup).has_value();
  // An operation that the swaps never reached needs nothing, even where a link now stands on
  // its path; refusing it would leave a journal that no later run could clear.
  const bool maybe_written =
      op.kind == "replace" && !op.existed && !files::StatNoFollow(Staged() / op.staged);
  if (!has_backup && !maybe_written) return;
  if (checker_.LinkedAncestor(full)) {
    throw IOException(op.path + ": a folder on its path is now a link; not writing through it");
  }
  if (has_backup) {
    files_.CreateDirectories(full.parent_path());
    if (const auto info = files::StatNoFollow(full); info && info->type == EntryType::kFile) {
      files_.ClearAttributes(full);
    }
    files_.RenameReplace(backup, full);
    return;
  }
  const auto info = files::StatNoFollow(full);
  if (info && info->type == EntryType::kFile && ClientChecker::HashFile(full).sha256 == op.new_sha256) {
    files_.RemoveFile(full);
  }
}

// Undoes in reverse order. IO, access and refusal errors are collected per path while the
// remaining ops are still undone; any other exception propagates. With a failure it returns before
// cleanup, so the journal stays and the next start retries.
std::vector<std::string> Transaction::RollBack(const std::vector<Op>& ops,
                                               std::vector<std::string>& notes) {
  std::vector<std::string> failures;
  for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
    try {
      Undo(*it);
    } catch (const IOException& e) {
      failures.push_back(it->path + ": " + e.Message());
    } catch (const UnauthorizedAccessException& e) {
      failures.push_back(it->path + ": " + e.Message());
    } catch (const RefusedException& e) {
      failures.push_back(it->path + ": " + e.Message());
    }
  }
  if (!failures.empty()) return failures;
  try {
    // The originals must be back on disk before the journal that would restore them goes.
    FlushTouched(ops);
  } catch (const Exception&) {
    // Best effort: the files are back; only a power loss in the next moments could tell.
  }
  TryCleanup(notes);
  return failures;
}

// Wraps IO and access failures as UpdateFailedException naming the path, with the cause attached.
void Transaction::DeleteTree(const Path& path) {
  try {
    files_.ClearAttributes(path);
    files_.RemoveTree(path);
  } catch (const IOException& e) {
    throw UpdateFailedException(
        "cannot clear the launcher's staging folder " + Utf8Of(path) + ": " + e.Message(),
        std::current_exception());
  } catch (const UnauthorizedAccessException& e) {
    throw UpdateFailedException(
        "cannot clear the launcher's staging folder " + Utf8Of(path) + ": " + e.Message(),
        std::current_exception());
  }
}

// The journal goes first. A stop after that leaves no journal, which Recover treats as settled.
// Deleting the marker first could instead leave a journal without a marker, which Recover might
// roll back. A work_ that is not a folder is deleted directly.
void Transaction::Cleanup() {
  const auto info = files::StatNoFollow(work_);
  if (!info) return;
  if (info->type == EntryType::kDirectory) {
    DeleteTree(work_ / std::string(kJournalName));
    DeleteTree(work_ / std::string(kCommittedName));
  }
  DeleteTree(work_);
}

// DeleteTree reports as UpdateFailedException; whatever stays is left for a later start and noted.
void Transaction::TryCleanup(std::vector<std::string>& notes) {
  try {
    Cleanup();
  } catch (const UpdateFailedException& e) {
    notes.push_back(e.Message() + " (cleared at a later start)");
  } catch (const IOException& e) {
    notes.push_back(e.Message() + " (cleared at a later start)");
  }
}

void Transaction::ClearUnjournalled(std::vector<std::string>& notes) {
  // Nothing is moved into "backup" before the journal is written, and a cleanup deletes the
  // journal first: without a journal, what "backup" holds belongs to a transaction that was
  // committed, rolled back in full or found damaged, and nothing could put it back anywhere.
  // Nothing here stops the start: what cannot be deleted yet waits for a later one.
  const auto clear = [&](auto&& step) {
    try {
      step();
    } catch (const Exception& e) {
      notes.push_back(e.Message() + " (cleared at a later start)");
    }
  };
  clear([&] {
    if (files::StatNoFollow(Backup())) DeleteTree(Backup());
  });
  // "staged" as the next Begin would leave it: the ready downloads stay.
  clear([&] {
    const auto info = files::StatNoFollow(Staged());
    if (!info) return;
    if (info->type != EntryType::kDirectory) {
      DeleteTree(Staged());  // a link goes as a link
      return;
    }
    // Each entry is cleared on its own, so one that cannot be deleted does not hold up the rest.
    for (const Path& entry : NotReadyInStaged()) clear([&] { DeleteTree(entry); });
  });
  clear([&] { DeleteTree(work_ / std::string(kCommittedName)); });
}

// Each consumed ready copy returns to "<sha256>.ok" by renaming its first slot back, unless a copy
// with that name already exists. The sweep then deletes every non-".ok" entry in staged: copied
// slots, leftover first slots and scratch files. Every step is best effort, since Abandon also
// runs after another failure.
void Transaction::Abandon() {
  const auto best_effort = [](auto&& step) {
    try {
      step();
    } catch (const IOException&) {
    } catch (const UnauthorizedAccessException&) {
    } catch (const UpdateFailedException&) {
    }
  };
  if (files::StatNoFollow(work_ / std::string(kJournalName))) return;  // Recover's job now
  for (const auto& entry : ready_) {
    const std::string& sha256 = entry.first;
    best_effort([&] {
      const Path slot_path = Staged() / entry.second;
      if (files::StatNoFollow(slot_path) && !files::StatNoFollow(ReadyPath(sha256))) {
        files_.RenameNoReplace(slot_path, ReadyPath(sha256));
      }
    });
  }
  ops_.clear();
  ready_.clear();
  if (!IsRealFolder(Staged())) return;
  best_effort([&] {
    for (const auto& entry : files::ListDirectory(Staged())) {
      if (entry.name.size() < 3 || !entry.name.ends_with(".ok")) {
        best_effort([&] { DeleteTree(Staged() / PathFromUtf8(entry.name)); });
      }
    }
  });
}

// A regular file at work_ yields 0 here and is left for Begin's MakeWorkReal to remove.
int Transaction::Recover(std::string_view installed_sha256, std::string& note) {
  note.clear();
  const auto work = files::StatNoFollow(work_);
  if (work && work->type == EntryType::kLink) {
    MakeWorkReal();
    note = "the staging folder was a link (removed, not followed); the client is checked in full "
           "and repaired";
    return 3;
  }
  const Path journal_path = work_ / std::string(kJournalName);
  const auto journal_info = work && work->type == EntryType::kDirectory
                                ? files::StatNoFollow(journal_path)
                                : std::nullopt;
  if (!journal_info) {
    if (work && work->type == EntryType::kDirectory) {
      std::vector<std::string> notes;
      ClearUnjournalled(notes);
      note = Join(notes, "; ");
    }
    return 0;
  }

  std::vector<std::string> notes;
  // A journal that is not a regular file keeps this problem text and so counts as damaged.
  JournalRead read = std::string("not a regular file");
  if (journal_info->type == EntryType::kFile) {
    try {
      read = JournalFormat::Parse(
          ClientPaths::ReadCapped(journal_path, JournalFormat::kMaxBytes, "journal"));
    } catch (const RefusedException& e) {
      read = e.Message();
    }
  }
  int result;
  std::string sentence;
  if (const auto* problem = std::get_if<std::string>(&read)) {
    TryCleanup(notes);
    sentence = "the update journal was damaged (" + *problem +
               "); the client is checked in full and repaired";
    result = 3;
  } else {
    const Journal& journal = std::get<Journal>(read);
    const bool committed = files::StatNoFollow(work_ / std::string(kCommittedName)).has_value();
    // The installed-record test requires previous and target to differ. When they are equal, the
    // record names the target whether or not the swaps finished.
    if (committed || (journal.previous != journal.target && installed_sha256 == journal.target)) {
      TryCleanup(notes);
      sentence = "rolled forward an interrupted update to " + journal.target.substr(0, 16);
      result = 2;
    } else {
      // A rollback that cannot finish throws with the journal still in place, so the next start
      // retries it.
      const auto failures = RollBack(journal.ops, notes);
      if (!failures.empty()) {
        throw UpdateFailedException(
            "recovery could not put every original back yet (retried at the next start): " +
            Join(failures, "; "));
      }
      sentence =
          "rolled back an interrupted update (" + std::to_string(journal.ops.size()) + " swaps)";
      result = 1;
    }
  }
  // The outcome sentence leads, followed by notes on what could not be deleted yet.
  notes.insert(notes.begin(), std::move(sentence));
  note = Join(notes, "; ");
  return result;
}

}  // namespace kova::updater
