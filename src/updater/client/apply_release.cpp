#include "updater/client/apply_release.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "base/crypto/crypto.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/path_text.h"
#include "base/text.h"
#include "base/thread_pool.h"
#include "updater/client/parallel_loop.h"
#include "updater/client/quarantine_run.h"
#include "updater/client/updater.h"
#include "updater/documents/chunk_codec.h"
#include "updater/documents/quarantine_names.h"
#include "updater/documents/updater_errors.h"
#include "updater/state/file_util.h"
#include "updater/state/free_space.h"
#include "updater/state/shared_folder.h"

namespace kova::updater {
namespace {

std::string Lower(std::string_view path) { return text::AsciiLower(path); }

// One cache entry: the chunk compressed straight into the cache file, written atomically; the
// cache folder is flushed by the caller once its entries are written.
void WriteCacheEntry(const LocalState& state, const ChunkEntry& chunk,
                     std::span<const std::uint8_t> raw) {
  FileUtil::WriteAtomic(
      state.CachePath(chunk.raw_sha256),
      [raw](files::File& out) {
        ChunkCodec::CompressTo(raw, [&out](std::span<const std::uint8_t> piece) {
          out.WriteAll(std::as_bytes(piece));
        });
      },
      files::FolderFlush::kByCaller);
}

// Writes the protect-tier chunks that staging hands over into the chunk cache on threads of its
// own, so that a staging worker seldom waits for a cache entry: it hands over a copy of the
// chunk, which a writer compresses straight into the cache file and flushes. The copies waiting
// for their writers hold at most half a fetch window's bytes per parallel request (one always
// fits), and twice as many writers as requests flush them, so that the file system can join
// their flushes. An entry that cannot be written is left to the refresh after the commit.
class CacheWriter {
 public:
  CacheWriter(const LocalState& state, int parallelism)
      : state_(state),
        limit_(ChunkSources::kInFlightBytesPerSlot / 2 * std::max(1, parallelism)),
        pool_(static_cast<std::size_t>(2 * std::max(1, parallelism))) {}
  ~CacheWriter() { Finish(); }

  void Put(const ChunkEntry& chunk, std::span<const std::uint8_t> raw) {
    try {
      if (files::StatNoFollow(state_.CachePath(chunk.raw_sha256))) return;
      const auto cost = static_cast<std::int64_t>(raw.size());
      {
        std::unique_lock lock(mu_);
        room_.wait(lock, [&] { return waiting_ == 0 || waiting_ + cost <= limit_; });
        waiting_ += cost;
      }
      std::shared_ptr<const std::vector<std::uint8_t>> copy;
      try {
        copy = std::make_shared<const std::vector<std::uint8_t>>(raw.begin(), raw.end());
      } catch (...) {
        Done(cost, false);
        throw;
      }
      pool_.Post([this, chunk, copy, cost] {
        bool wrote = false;
        try {
          WriteCacheEntry(state_, chunk, *copy);
          wrote = true;
        } catch (const std::exception&) {
        }
        Done(cost, wrote);
      });
    } catch (const std::exception&) {
    }
  }

  // Waits for every entry handed over; whether any was written.
  bool Finish() {
    std::unique_lock lock(mu_);
    room_.wait(lock, [this] { return waiting_ == 0; });
    return wrote_;
  }

 private:
  void Done(std::int64_t cost, bool wrote) {
    std::lock_guard lock(mu_);
    wrote_ = wrote_ || wrote;
    waiting_ -= cost;
    room_.notify_all();
  }

  const LocalState& state_;
  const std::int64_t limit_;  // bytes
  std::mutex mu_;
  std::condition_variable room_;
  std::int64_t waiting_ = 0;
  bool wrote_ = false;
  ThreadPool pool_;  // last: its workers stop before the rest goes
};

// Copies the chunk counters into the result however the staging ended.
class CounterCopy {
 public:
  CounterCopy(const ChunkSources& sources, UpdateResult& result)
      : sources_(sources), result_(result) {}
  ~CounterCopy() {
    result_.FetchedChunks = sources_.FetchedChunks();
    result_.FetchedBytes = sources_.FetchedBytes();
    result_.CacheHits = sources_.CacheHits();
    result_.LocalHits = sources_.LocalHits();
    result_.AlreadyStaged = sources_.AlreadyStaged();
    result_.PackHits = sources_.PackHits();
  }

 private:
  const ChunkSources& sources_;
  UpdateResult& result_;
};

}  // namespace

void ReleaseApplier::Apply(const SignedRelease& target, const SignedRelease* installed,
                           bool installed_here, CheckMode mode, ReleaseFetcher& fetcher,
                           NextStage* stage, UpdateResult& result, const CancelToken& token) {
  Updater& u = updater_;
  const Manifest& manifest = target.manifest;
  ArtRecord art = u.state_.LoadArtRecord();
  u.reporter_.Report(UpdateStage::Check, 0, 0, 0, 0, 0);
  CheckReport report = CheckFolder(manifest, mode, art, token);
  result.Check = report;

  FoldedSet leaving;
  std::vector<FileEntry> removals;
  if (installed != nullptr && installed->sha256 != target.sha256) {
    FoldedSet listed;
    for (const FileEntry& f : manifest.Files()) listed.insert(Lower(f.path));
    for (const FileEntry& f : installed->manifest.Files()) {
      if (f.tier == Tier::Player || listed.contains(Lower(f.path))) continue;
      leaving.insert(Lower(f.path));
      const auto full = u.checker_.Resolve(f.path);
      // Never deleted through a linked folder: what lies behind it is not the client's.
      if (u.checker_.LinkedAncestor(full)) continue;
      const auto info = files::StatNoFollow(full);
      if (info && info->type == files::EntryType::kFile) removals.push_back(f);
    }
  }

  std::vector<FileEntry> replacements;
  for (const FileProblem& problem : report.problems) {
    if (problem.kind == ProblemKind::LinkedDirectory) {
      throw UpdateFailedException(problem.ToString() +
                                  ": the launcher will not write through a link; move it away "
                                  "and start again");
    }
    if (problem.kind == ProblemKind::NotARegularFile &&
        !FolderIsLeaving(problem.entry.path, leaving)) {
      throw UpdateFailedException(problem.ToString() +
                                  ": a folder or a link stands where a file belongs; move it "
                                  "away and start again");
    }
    replacements.push_back(problem.entry);
  }

  QuarantineUnknown(manifest, report, leaving, installed != nullptr, result);

  CacheWriter cache_writer(u.state_, u.options_.Parallelism);
  if (!replacements.empty() || !removals.empty()) {
    Transaction txn(u.checker_);
    txn.Begin(installed != nullptr ? installed->sha256 : "", target.sha256);
    ChunkSources sources([&u](const ChunkEntry& chunk) { return u.state_.CacheGet(chunk); },
                         ClientPaths(u.client_), manifest,
                         installed != nullptr ? &installed->manifest : nullptr,
                         [&fetcher](const ChunkEntry& chunk, const CancelToken& t) {
                           return fetcher.FetchChunkAsync(chunk, t);
                         },
                         u.options_.Parallelism, OpenPack(result));
    // The protect-tier chunks go to the cache while they are staged, from the verified bytes in
    // hand; the refresh after the commit then finds them there and reads back only what staging
    // did not write. The cache is no part of the transaction: its entries are named by their raw
    // SHA-256 and verified whenever they are read, so one written before the commit is right
    // whatever becomes of the update, and the next refresh prunes what the release lacks.
    sources.CacheWhileStaging(
        [&cache_writer](const ChunkEntry& chunk, std::span<const std::uint8_t> raw) {
          cache_writer.Put(chunk, raw);
        });
    try {
      CounterCopy counters(sources, result);
      const ShaSet adopted = stage != nullptr ? AdoptStaged(*stage, txn, replacements) : ShaSet{};
      result.Adopted = static_cast<std::int32_t>(adopted.size());
      EnsureSpace(StagingNeeded(txn, replacements), stage);
      const StagingFolder folder{[&txn](std::string_view sha) { return txn.ReadyPath(sha); },
                                 [&txn](int n) { return txn.ScratchPath(n); }};
      StageAll(folder, replacements, sources, adopted, u.reporter_, token);
      for (const FileEntry& f : replacements) txn.AddReplace(f);
      for (const FileEntry& f : removals) txn.AddRemove(f);
    } catch (...) {
      try {
        txn.Abandon();
      } catch (const Exception&) {
        // The staging's own failure is the one to report; the next begin clears the rest.
      }
      throw;
    }
    u.reporter_.Report(UpdateStage::Apply, 0, 0, sources.FetchedBytes(), 0, 0);
    const auto notes = txn.Commit([&] { u.state_.SaveInstalled(target); },
                                  [&] { return u.state_.InstalledSha256OnDisk(); });
    result.Notices.insert(result.Notices.end(), notes.begin(), notes.end());
    RecordWritten(replacements, art, result);
    for (const FileEntry& f : removals) result.Removed.push_back(f.path);
  } else if (installed == nullptr || installed->sha256 != target.sha256 || !installed_here) {
    u.state_.SaveInstalled(target);
  }

  try {
    u.state_.SaveArtRecord(Prune(art, manifest));
    RefreshProtectCache(manifest, cache_writer.Finish(), result);
  } catch (const IOException& e) {
    result.Notices.push_back("the launcher's state folder could not be updated (" + e.Message() +
                             "); the client is current, the next check may take longer");
  } catch (const UnauthorizedAccessException& e) {
    result.Notices.push_back("the launcher's state folder could not be updated (" + e.Message() +
                             "); the client is current, the next check may take longer");
  }
}

CheckReport ReleaseApplier::CheckFolder(const Manifest& manifest, CheckMode mode, ArtRecord& art,
                                        const CancelToken& token) {
  Updater& u = updater_;
  return u.checker_.Check(
      manifest, mode, art, u.options_.SpotChecks, u.options_.Random, token,
      [&u](int done, int total, std::int64_t bytes_done, std::int64_t bytes_total) {
        u.reporter_.Report(UpdateStage::Check, done, total, 0, bytes_done, bytes_total);
      });
}

void ReleaseApplier::RecordWritten(const std::vector<FileEntry>& replacements, ArtRecord& art,
                                   UpdateResult& result) const {
  for (const FileEntry& f : replacements) {
    result.Written.push_back(f.path);
    if (f.tier != Tier::Art) continue;
    const auto info = files::StatNoFollow(updater_.checker_.Resolve(f.path));
    if (!info) continue;
    art[Lower(f.path)] = {f.sha256, static_cast<std::int64_t>(info->size), info->last_write_ticks};
  }
}

void ReleaseApplier::QuarantineUnknown(const Manifest& manifest, const CheckReport& report,
                                       const FoldedSet& leaving, bool known, UpdateResult& result) {
  Updater& u = updater_;
  // A folder with no release record that does not look like a game client is never emptied.
  if (!known && !Quarantine::IsClientFolder(u.client_, false, nullptr)) return;
  QuarantineRun run;
  run.root = u.client_;
  run.manifest = &manifest;
  run.leaving = leaving;
  if (u.exe_) {
    const auto own_folder = u.exe_->parent_path();
    if (QuarantineRun::ExcludedFolder(u.client_, own_folder)) run.own_folders.push_back(own_folder);
    run.own_files.push_back(*u.exe_);
  }
  run.clock = u.options_.Clock;
  run.note = [&u](const std::string& text) { u.reporter_.Note(text); };
  if (shared_tops_)
    run.shared_tops = [](std::string_view top) { return SharedFolder::IsGamesTop(top); };
  std::optional<std::filesystem::path> run_folder;
  try {
    run.Run(report, result.Quarantined, run_folder);
  } catch (...) {
    if (!result.Quarantined.empty()) {
      const auto n = static_cast<std::int32_t>(result.Quarantined.size());
      u.reporter_.Report(UpdateStage::Quarantine, n, n, 0, 0, 0);
    }
    throw;
  }
  if (run_folder) result.QuarantineFolder = Utf8Of(*run_folder);
  if (!result.Quarantined.empty()) {
    const auto n = static_cast<std::int32_t>(result.Quarantined.size());
    u.reporter_.Report(UpdateStage::Quarantine, n, n, 0, 0, 0);
  }
}

bool ReleaseApplier::FolderIsLeaving(const std::string& client_path,
                                     const FoldedSet& leaving) const {
  const auto root = updater_.checker_.Resolve(client_path);
  const auto info = files::StatNoFollow(root);
  if (!info || info->type != files::EntryType::kDirectory) return false;
  std::vector<std::pair<std::filesystem::path, std::string>> folders = {{root, client_path}};
  while (!folders.empty()) {
    auto [folder, prefix] = std::move(folders.back());
    folders.pop_back();
    for (const files::DirEntry& entry : files::ListDirectory(folder)) {
      const std::string rel = prefix + "/" + entry.name;
      switch (entry.info.type) {
        case files::EntryType::kDirectory:
          folders.emplace_back(folder / PathFromUtf8(entry.name), rel);
          break;
        case files::EntryType::kFile:
          if (!leaving.contains(Lower(rel))) return false;
          break;
        default:
          return false;  // a link, or something that is neither file nor folder
      }
    }
  }
  return true;
}

ShaSet ReleaseApplier::AdoptStaged(NextStage& stage, Transaction& txn,
                                   const std::vector<FileEntry>& replacements) {
  ShaSet adopted;
  for (const FileEntry& f : replacements) {
    if (adopted.contains(f.sha256)) continue;
    const auto ready = txn.ReadyPath(f.sha256);
    if (!stage.Take(f.sha256, ready)) continue;
    const FileHash hash = ClientChecker::HashFile(ready);
    if (hash.sha256 == f.sha256 && hash.size == f.size) {
      adopted.insert(f.sha256);
    } else {
      files::RemoveFile(ready);
    }
  }
  return adopted;
}

std::int64_t ReleaseApplier::StagingNeeded(const Transaction& txn,
                                           const std::vector<FileEntry>& replacements) {
  std::int64_t needed = 0;
  ShaSet seen;
  for (const FileEntry& f : replacements) {
    const bool first = seen.insert(f.sha256).second;
    if (first && files::StatNoFollow(txn.ReadyPath(f.sha256))) continue;
    needed += f.size;
  }
  return needed;
}

void ReleaseApplier::EnsureSpace(std::int64_t needed, NextStage* stage) {
  Updater& u = updater_;
  try {
    FreeSpace::Check(needed, "the update", u.client_, u.free_space_);
  } catch (const NotEnoughSpaceException&) {
    if (stage == nullptr || !stage->Exists()) throw;
    u.DropStage(*stage, "the update needs its space");
    FreeSpace::Check(needed, "the update", u.client_, u.free_space_);
  }
}

std::optional<ClientPack> ReleaseApplier::OpenPack(UpdateResult& result) const {
  const auto& path = updater_.options_.PackPath;
  if (!path || path->empty()) return std::nullopt;
  std::string problem;
  auto pack = ClientPack::Open(PathFromUtf8(*path), problem);
  if (!pack) result.Notices.push_back(problem + "; the update goes on without it");
  return pack;
}

ArtRecord ReleaseApplier::Prune(const ArtRecord& record, const Manifest& manifest) {
  ArtRecord pruned;
  for (const FileEntry& f : manifest.Files()) {
    if (f.tier != Tier::Art) continue;
    const auto it = record.find(Lower(f.path));
    if (it != record.end() && it->second.sha256 == f.sha256) pruned.insert(*it);
  }
  return pruned;
}

void ReleaseApplier::RefreshProtectCache(const Manifest& manifest, bool cached_while_staging,
                                         UpdateResult& result) {
  LocalState& state = updater_.state_;
  // Every place of each distinct protect-tier chunk, in manifest order. A chunk is cached from
  // its first place that verifies; each place tried before it that did not verify is a notice,
  // as when the places are walked one by one.
  struct Place {
    const FileEntry* file;
    std::size_t index;
    std::size_t order;  // position among all places, for the notices' order
  };
  struct Wanted {
    const ChunkEntry* chunk;
    std::vector<Place> places;
    std::vector<std::pair<std::size_t, std::string>> notices;
    bool written = false;
  };
  std::vector<Wanted> wanted;
  std::map<std::string_view, std::size_t, std::less<>> by_sha;
  std::size_t order = 0;
  for (const FileEntry& f : manifest.Files()) {
    if (f.tier != Tier::Protect) continue;
    for (std::size_t i = 0; i < f.chunks.size(); ++i) {
      const ChunkEntry& chunk = manifest.Chunks().at(f.chunks[i]);
      const auto [it, added] = by_sha.try_emplace(chunk.raw_sha256, wanted.size());
      if (added) wanted.push_back({&chunk, {}, {}, false});
      wanted[it->second].places.push_back({&f, i, order++});
    }
  }

  // Reading, hashing and compressing run in parallel like the staging; every entry is flushed
  // on its own and the folder once at the end.
  const auto refresh = [&](std::size_t k, const CancelToken&) {
    Wanted& w = wanted[k];
    const auto cache_path = state.CachePath(w.chunk->raw_sha256);
    if (files::StatNoFollow(cache_path)) return;
    for (const Place& place : w.places) {
      const auto bytes = ClientChecker::ReadRange(
          updater_.checker_.Resolve(place.file->path),
          static_cast<std::uint64_t>(place.index) * static_cast<std::uint64_t>(manifest.ChunkMax()),
          static_cast<std::uint64_t>(w.chunk->raw_size));
      if (!bytes || Sha256Hex(*bytes) != w.chunk->raw_sha256) {
        w.notices.emplace_back(place.order,
                               place.file->path + ": not cached, it does not verify on disk");
        continue;
      }
      // Compressed straight into the cache file: a worker holds the chunk and no copy of it.
      WriteCacheEntry(
          state, *w.chunk,
          std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
      w.written = true;
      return;
    }
  };
  const auto add_notices = [&] {
    std::vector<std::pair<std::size_t, std::string>> notices;
    for (Wanted& w : wanted) {
      for (auto& notice : w.notices) notices.push_back(std::move(notice));
    }
    std::sort(notices.begin(), notices.end());
    for (auto& notice : notices) result.Notices.push_back(std::move(notice.second));
  };
  try {
    ParallelFor(wanted.size(), updater_.options_.Parallelism, CancelToken::None(), refresh);
  } catch (...) {
    add_notices();
    throw;
  }
  add_notices();
  if ((!wanted.empty() && cached_while_staging) ||
      std::any_of(wanted.begin(), wanted.end(), [](const Wanted& w) { return w.written; })) {
    files::FlushDirectory(state.CachePath(wanted.front().chunk->raw_sha256).parent_path());
  }

  std::set<std::string, std::less<>> keep;
  for (const auto& [sha, k] : by_sha) keep.emplace(sha);
  state.CachePrune(keep);
}

}  // namespace kova::updater
