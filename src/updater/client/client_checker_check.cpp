// ClientChecker::Check: listed files first (parallel hashing, art-record trust with spot checks),
// then the walk for unlisted entries.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "base/crypto/crypto.h"
#include "base/errors.h"
#include "base/path_text.h"
#include "updater/client/client_checker.h"
#include "updater/documents/launcher_files.h"
#include "updater/documents/lock_rule.h"
#include "updater/documents/quarantine_names.h"

namespace kova::updater {
namespace {

using files::EntryType;
using Path = std::filesystem::path;

// Client paths are ASCII-only under the manifest's path rules, so ASCII folding alone keys the art
// map.
std::string InvariantLowerAscii(std::string_view path) {
  // Client paths are ASCII by the manifest's path rules, so ASCII lower-casing is the invariant
  // culture's answer for them.
  return LockRule::AsciiFold(path);
}

// Removes a removal leftover; false when it cannot be removed (held open, a folder that may not
// be changed), when some of it may still be there.
bool RemovedLeftover(const Path& full) {
  // Only IOException and UnauthorizedAccessException mean the leftover stays; any other exception
  // from RemoveTree propagates out of the scan.
  try {
    files::RemoveTree(full);
    return true;
  } catch (const IOException&) {
  } catch (const UnauthorizedAccessException&) {
  }
  return false;
}

// A listed file queued for reading, with its resolved path; entry points into the manifest's file
// list, so the manifest must outlive the job.
struct HashJob {
  const FileEntry* entry;
  Path full;
};

}  // namespace

std::string_view NameOf(CheckMode mode) { return mode == CheckMode::Full ? "Full" : "Simple"; }

std::string_view NameOf(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::Missing: return "Missing";
    case ProblemKind::NotARegularFile: return "NotARegularFile";
    case ProblemKind::LinkedDirectory: return "LinkedDirectory";
    case ProblemKind::SizeMismatch: return "SizeMismatch";
    case ProblemKind::HashMismatch: return "HashMismatch";
    case ProblemKind::SpotCheckFailed: return "SpotCheckFailed";
  }
  return "Unknown";
}

// Path, kind and an optional bracketed detail, such as "system/a.dat: SizeMismatch (12 bytes, the
// manifest says 10)".
std::string FileProblem::ToString() const {
  std::string text = entry.path + ": " + std::string(NameOf(kind));
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

// Runs three stages over the listed files and then the walk. A stat-only pass sorts each file into
// a problem, a hash job or, in Simple mode, a trusted art file. The hash jobs are then hashed in
// parallel, and random chunk spot checks run over the trusted files. A good hash of an art file
// stores its record in art, and a mismatch or failed spot check erases it. Cancellation throws out
// of any stage.
CheckReport ClientChecker::Check(const Manifest& manifest, CheckMode mode, ArtMap& art,
                                 int spot_checks, const RandomFn& random,
                                 const CancelToken& cancel, const ProgressFn& progress) const {
  CheckReport report;
  std::vector<HashJob> jobs;
  std::vector<HashJob> trusted;
  // Appends with no lock of its own, so the hashing threads call it only while holding the mutex.
  const auto problem = [&](const FileEntry& entry, ProblemKind kind, std::string detail = {}) {
    report.problems.push_back({entry, kind, std::move(detail)});
  };
  for (const FileEntry& entry : manifest.Files()) {
    cancel.ThrowIfCancelled();
    Path full = Resolve(entry.path);
    // A listed path under a linked folder is reported with the link's path and never statted, so
    // no link is followed.
    if (const auto link = LinkedAncestor(full)) {
      problem(entry, ProblemKind::LinkedDirectory, Utf8Of(*link));
      continue;
    }
    const auto info = files::StatNoFollow(full);
    // Player files are the player's to change: only their absence is a problem, and any size,
    // content or even a folder in their place passes.
    if (entry.tier == Tier::Player) {
      if (!info) problem(entry, ProblemKind::Missing);
      continue;
    }
    if (!info) {
      problem(entry, ProblemKind::Missing);
      continue;
    }
    if (info->type == EntryType::kDirectory) {
      problem(entry, ProblemKind::NotARegularFile);
      continue;
    }
    // Both kinds of link are NotARegularFile; only a link to a file carries the detail "a link".
    if (info->type == EntryType::kLink) {
      if (files::IsFolderLink(full)) {
        problem(entry, ProblemKind::NotARegularFile);
      } else {
        problem(entry, ProblemKind::NotARegularFile, "a link");
      }
      continue;
    }
    if (static_cast<std::int64_t>(info->size) != entry.size) {
      problem(entry, ProblemKind::SizeMismatch,
              std::to_string(info->size) + " bytes, the manifest says " +
                  std::to_string(entry.size));
      continue;
    }
    // An art file skips hashing only in Simple mode, and only when its record matches the manifest
    // hash and the current size and write time; it is then trusted and may be spot-checked
    // instead.
    if (mode == CheckMode::Simple && entry.tier == Tier::Art) {
      const auto it = art.find(InvariantLowerAscii(entry.path));
      if (it != art.end() && it->second.sha256 == entry.sha256 &&
          it->second.size == static_cast<std::int64_t>(info->size) &&
          it->second.mtime == info->last_write_ticks) {
        trusted.push_back({&entry, std::move(full)});
        continue;
      }
    }
    jobs.push_back({&entry, std::move(full)});
  }

  // Hashing, in parallel, largest files first: a big file that starts last would keep one
  // thread busy alone at the end. Problems are sorted by path below, so the order shows nowhere.
  std::stable_sort(jobs.begin(), jobs.end(), [](const HashJob& a, const HashJob& b) {
    return a.entry->size > b.entry->size;
  });
  // The totals cover the hash jobs only; trusted files add nothing to the progress count or bytes.
  std::int64_t bytes_total = 0;
  for (const auto& job : jobs) bytes_total += job.entry->size;
  const int count = static_cast<int>(jobs.size());
  if (progress) progress(0, count, 0, bytes_total);
  std::mutex lock;
  std::atomic<std::size_t> next{0};
  std::atomic<int> files_done{0};
  std::atomic<std::int64_t> bytes_done{0};
  std::exception_ptr failure;
  const auto work = [&] {
    try {
      // Each thread claims the next unclaimed index atomically, so every job is hashed by exactly
      // one thread.
      for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
        cancel.ThrowIfCancelled();
        const FileEntry& entry = *jobs[i].entry;
        FileHash hash;
        // A file that vanished or became unreadable since the stat is reported as Missing with the
        // reason, and it counts neither as hashed nor toward progress.
        try {
          hash = HashFile(jobs[i].full);
        } catch (const IOException& e) {
          std::lock_guard guard(lock);
          problem(entry, ProblemKind::Missing, "cannot be read: " + e.Message());
          continue;
        } catch (const UnauthorizedAccessException& e) {
          std::lock_guard guard(lock);
          problem(entry, ProblemKind::Missing, "cannot be read: " + e.Message());
          continue;
        }
        // Progress is reported outside the mutex, so the callback may run on several threads at
        // once and see done counts out of order.
        if (progress) {
          const int done = files_done.fetch_add(1) + 1;
          const std::int64_t bytes = bytes_done.fetch_add(entry.size) + entry.size;
          progress(done, count, bytes, bytes_total);
        }
        std::lock_guard guard(lock);
        report.hashed += 1;
        report.hashed_bytes += hash.size;
        const std::string key = InvariantLowerAscii(entry.path);
        // The hash's own size is compared again because the file may have grown or shrunk after
        // the stat; a mismatch erases the art record, so the next Simple check hashes it.
        if (hash.size != entry.size || hash.sha256 != entry.sha256) {
          problem(entry, ProblemKind::HashMismatch);
          art.erase(key);
        } else if (entry.tier == Tier::Art) {
          // A good art file, in either mode, stores the write time seen by the hash, which the
          // first pass of a later Simple check compares with last_write_ticks.
          art[key] = {entry.sha256, hash.size, hash.write_ticks};
        }
      }
    } catch (...) {
      std::lock_guard guard(lock);
      if (!failure) failure = std::current_exception();
      next = jobs.size();  // the others stop at their next file
    }
  };
  {
    // The calling thread is itself a worker, so one thread fewer is started; with no jobs none are
    // started and the call finds nothing to do.
    const std::size_t workers =
        std::min<std::size_t>(static_cast<std::size_t>(Parallelism()), jobs.size());
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
    work();
  }
  // The jthreads are joined at the end of the block above, so the rethrow comes only after every
  // worker has stopped touching the report.
  if (failure) std::rethrow_exception(failure);

  // Spot checks of trusted art files.
  report.trusted = static_cast<int>(trusted.size());
  // Every chunk of every trusted file is a candidate, so a file with more chunks is more likely to
  // be checked.
  std::vector<std::pair<const HashJob*, std::size_t>> candidates;
  for (const auto& job : trusted) {
    for (std::size_t c = 0; c < job.entry->chunks.size(); ++c) candidates.emplace_back(&job, c);
  }
  // A negative count checks nothing, and a count above the number of candidates checks each
  // candidate once.
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(std::max(spot_checks, 0)),
                                               candidates.size());
  std::set<std::string> failed;
  for (std::size_t i = 0; i < k; ++i) {
    cancel.ThrowIfCancelled();
    const auto bound = static_cast<std::int64_t>(candidates.size() - i);
    // A partial Fisher-Yates shuffle: random(bound) must answer within [0, bound) and picks the
    // next sample from the candidates not yet taken. With random always 0, the candidates are
    // taken in list order.
    const std::size_t j = i + static_cast<std::size_t>(random(bound));
    std::swap(candidates[i], candidates[j]);
    const auto [job, c] = candidates[i];
    const FileEntry& entry = *job->entry;
    const auto chunk = manifest.Chunks().find(entry.chunks[c]);
    std::optional<std::string> bytes;
    if (chunk != manifest.Chunks().end()) {
      // Chunk c is read from offset c times ChunkMax for its raw size; a chunk id missing from the
      // table leaves bytes empty, which counts as a failure.
      bytes = ReadRange(job->full, static_cast<std::uint64_t>(c) * manifest.ChunkMax(),
                        static_cast<std::uint64_t>(chunk->second.raw_size));
    }
    report.spot_checked += 1;
    const bool good = bytes && Sha256Hex(*bytes) == chunk->second.raw_sha256;
    // Only the first failing chunk of a file is reported, and its art record is erased so the next
    // Simple check hashes it in full.
    if (!good && failed.insert(entry.path).second) {
      problem(entry, ProblemKind::SpotCheckFailed, "chunk " + std::to_string(c));
      art.erase(InvariantLowerAscii(entry.path));
    }
  }

  // Sorting by path keeps the problem list independent of thread timing and of which stage found
  // each problem.
  std::sort(report.problems.begin(), report.problems.end(),
            [](const FileProblem& a, const FileProblem& b) { return a.entry.path < b.entry.path; });
  ScanUnlisted(manifest, report, cancel);
  return report;
}

// Walks depth-first from the root with an explicit stack, building slash-separated relative paths.
// What the manifest does not account for goes to unlisted with its filesystem path in full_paths,
// and folders that cannot be listed go to unreadable. Both lists are sorted at the end.
void ClientChecker::ScanUnlisted(const Manifest& manifest, CheckReport& report,
                                 const CancelToken& cancel) const {
  std::set<std::string, std::less<>> listed;
  for (const FileEntry& entry : manifest.Files()) listed.insert(LockRule::AsciiFold(entry.path));
  const auto record = [&](std::string rel, const Path& full) {
    report.full_paths[rel] = full;
    report.unlisted.push_back(std::move(rel));
  };
  std::vector<std::pair<Path, std::string>> stack{{Root(), ""}};
  while (!stack.empty()) {
    cancel.ThrowIfCancelled();
    // The binding holds its own copy of the popped pair, so pop_back leaves nothing dangling.
    const auto [folder, prefix] = std::move(stack.back());
    stack.pop_back();
    std::vector<files::DirEntry> entries;
    try {
      entries = files::ListDirectory(folder);
    } catch (const Exception& e) {
      // Only listing errors of these two kinds are tolerated; any other exception propagates.
      if (!dynamic_cast<const IOException*>(&e) &&
          !dynamic_cast<const UnauthorizedAccessException*>(&e)) {
        throw;
      }
      // The root is recorded as "./" and any other folder as its path with a trailing slash.
      const std::string rel = prefix.empty() ? "./" : prefix + "/";
      report.unreadable.push_back(rel);
      report.full_paths[rel] = folder;
      continue;
    }
    const bool at_top = prefix.empty();
    for (const auto& entry : entries) {
      const std::string rel = at_top ? entry.name : prefix + "/" + entry.name;
      const std::string folded = LockRule::AsciiFold(rel);
      const Path full = folder / PathFromUtf8(entry.name);
      const bool is_link = entry.info.type == EntryType::kLink;
      const bool is_folder =
          entry.info.type == EntryType::kDirectory || (is_link && files::IsFolderLink(full));
      // What an earlier removal moved out to delete and could not is removed now. Only once it
      // is gone is it passed over: anyone can plant an entry under such a name, so one that stays
      // is judged by the rules below like any other entry, with what it holds.
      if (files::IsRemovalLeftover(entry.name) && RemovedLeftover(full)) continue;
      if (at_top) {
        if (folded == ".kova-shared") continue;
        // When shared_tops is set, only the top-level folders it accepts are walked, and every
        // top-level file is passed over.
        if (shared_tops && (!is_folder || !(*shared_tops)(folded))) continue;
      }
      if (is_folder) {
        // The updater's own folders are skipped at any depth, not only at the top.
        if (folded == ".kova-update" || folded == ".kova-quarantine" || folded == ".kova-next") {
          continue;
        }
        if (at_top && launcher && launcher->IsOwnTopEntry(Root(), entry.name, true)) continue;
        // A linked folder is recorded with a trailing slash and never entered.
        if (is_link) {
          record(rel + "/", full);
        } else {
          stack.emplace_back(full, rel);
        }
        continue;
      }
      if (KovaManifest::IsJunk(entry.name) || folded == ".kova-update.lock" ||
          folded == ".kova-next.lock") {
        continue;
      }
      if (at_top && launcher &&
          (launcher->IsOwnTopEntry(Root(), entry.name, false) ||
           (launcher->RunsFrom(Root()) && launcher->IsOwnCopy(entry.name, Root())))) {
        continue;
      }
      // A name that breaks the manifest path rules is recorded before the listed test, so being
      // listed does not excuse it.
      if (KovaManifest::PathProblem(rel)) {
        record(rel, full);
        continue;
      }
      if (listed.contains(folded)) continue;
      // In the player tier, the player's own files pass, and so does anything not named like an
      // executable; an executable name there is recorded.
      if (KovaManifest::TierOf(rel) == Tier::Player &&
          (KovaManifest::IsPlayerFilePath(folded) || !Quarantine::IsExecutableName(entry.name))) {
        continue;
      }
      record(rel, full);
    }
  }
  std::sort(report.unlisted.begin(), report.unlisted.end());
  std::sort(report.unreadable.begin(), report.unreadable.end());
}

}  // namespace kova::updater
