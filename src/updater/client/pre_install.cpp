// The pre-install: the files of the release that the head names as next are downloaded ahead
// into the stage ".kova-next", under the stage lock. The client's own files are only read (as
// chunk sources), never written; the update run later adopts the ready files.
#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "base/errors.h"
#include "base/files.h"
#include "base/timer_service.h"
#include "updater/client/chunk_sources.h"
#include "updater/client/parallel_loop.h"
#include "updater/client/stage_files.h"
#include "updater/client/updater.h"
#include "updater/documents/kova_sign.h"
#include "updater/documents/updater_errors.h"
#include "updater/hosts/release_fetcher.h"
#include "updater/hosts/updater_hosts.h"

namespace kova::updater {
namespace {

std::string StagedWhole(std::int64_t version) {
  return "release " + std::to_string(version) + " is staged whole";
}

std::string NotNewer(std::int64_t version) {
  return "release " + std::to_string(version) +
         " is not newer than the installed release and the release floor";
}

}  // namespace

// The stage lock is held in `lock` until this call returns, so it covers all of PreInstallLocked.
// A held lock throws instead of returning an outcome.
PreInstallResult Updater::PreInstallAsync(const Head& head, const CancelToken& token) {
  FolderCheck();
  NextStage stage(client_);
  std::optional<files::LockFile> lock = stage.TryLock();
  if (!lock) {
    throw UpdateFailedException("another launcher is pre-installing into this client right now");
  }
  return PreInstallLocked(head, stage, token);
}

PreInstallResult Updater::PreInstallLocked(const Head& head, NextStage& stage,
                                           const CancelToken& token) {
  using Outcome = PreInstallOutcome;
  const auto& stream = options_.Stream;
  // The kill switch and the stream are checked before any local state is read or anything is
  // fetched.
  if (head.Kill()) return {Outcome::Ignored, "the head's kill switch is set"};
  if (head.Stream() != stream) {
    return {Outcome::Ignored, "the head is " + ReleaseFetcher::StreamName(head.Stream()) +
                                  "'s, not " + ReleaseFetcher::StreamName(stream) + "'s"};
  }
  std::optional<SignedRelease> installed;
  std::optional<std::string> record_stream;
  try {
    // A refused installed record is not an error here; its message becomes the Ignored reason.
    installed = state_.LoadInstalled(options_.Trust.ReleaseKeys(), &record_stream);
  } catch (const RefusedException& e) {
    return {Outcome::Ignored, e.Message()};
  }
  if (!installed) return {Outcome::Ignored, "no release is installed here yet"};
  // A missing record stream also differs from the configured stream, so such a folder is ignored.
  if (record_stream != stream) {
    return {Outcome::Ignored, "this game folder holds another server's release (" +
                                  ReleaseFetcher::StreamName(record_stream) + "), not one of " +
                                  ReleaseFetcher::StreamName(stream)};
  }
  // Installed release 1 with a raised floor of 2 gives floor 2, so a next release 2 is then
  // ignored as not newer.
  const std::int64_t floor = std::max(
      {installed->manifest.Version(), state_.LoadReleaseFloor(), state_.LoadMachineReleaseFloor()});

  std::optional<SignedRelease> staged = LoadStage(stage);
  // A stage at or below the floor is dropped before the head's next release is even looked at.
  if (staged && staged->manifest.Version() <= floor) {
    DropStage(stage, NotNewer(staged->manifest.Version()));
    staged.reset();
  }
  if (!head.Next()) {
    if (staged) DropStage(stage, "the head names no next release");
    return {Outcome::NothingNamed, "the head names no next release"};
  }
  const ReleaseRef& next = *head.Next();
  PreInstallResult result(Outcome::Ignored, "");
  result.Version = next.version;
  // Every later return goes through this lambda. It keeps Version and the counters already set on
  // the shared result and only changes the outcome and reason.
  const auto answer = [&result](Outcome outcome, std::string reason) {
    result.Outcome = outcome;
    result.Reason = std::move(reason);
    return result;
  };
  if (next.version <= floor) {
    return answer(Outcome::Ignored,
                  "next " + NotNewer(next.version) + " (" + std::to_string(floor) + ")");
  }
  try {
    // This refuses steps the release rules do not allow. The tests show a jump from 1 to 1002
    // refused with the "next release: " prefix.
    KovaSign::CheckVersionStep(floor, next.version);
  } catch (const RefusedException& e) {
    return answer(Outcome::Ignored, "next release: " + e.Message());
  }

  // Everything comes from the content hosts, which serve the manifests as well.
  UpdaterHosts hosts(options_, UpdaterHosts::SharedContentRate(options_));
  TimerService timers;
  ReleaseFetcher fetcher(hosts.Contents(), hosts.Contents(), options_.Trust, timers);
  fetcher.SetChunkBackoff(options_.ChunkBackoff);
  fetcher.SetChunkBudget(options_.ChunkBudget);
  fetcher.SetStream(stream);

  std::optional<SignedRelease> fetched;
  // A stage is reused only if its hash, version and stream all match the named release. Otherwise
  // the manifest is fetched again and the stage is replaced.
  if (staged && staged->sha256 == next.sha256 && staged->manifest.Version() == next.version &&
      staged->manifest.Stream() == stream) {
    fetched = std::move(staged);
    stage.Resume(*fetched);
  } else {
    try {
      fetched = fetcher.FetchNextAsync(next, floor, token).release;
    } catch (const RefusedException& e) {
      return answer(Outcome::Refused, e.Message());
    } catch (const HostUnreachableException& e) {
      return answer(Outcome::Unreachable, e.Message());
    }
    // The stage is replaced only after the fetch succeeded. A refused or unreachable fetch leaves
    // the old stage untouched.
    stage.Replace(*fetched);
    std::string note = "pre-install: staging release " + std::to_string(next.version);
    if (staged) note += ", replacing release " + std::to_string(staged->manifest.Version());
    reporter_.Note(note);
  }
  const SignedRelease& release = *fetched;

  std::set<std::string, std::less<>> installed_shas;
  for (const FileEntry& f : installed->manifest.Files()) installed_shas.insert(f.sha256);
  std::map<std::string, FileEntry, std::less<>> to_stage;
  std::int64_t total = 0;
  // Each content hash is staged at most once. Player-tier files, content already installed,
  // content already ready in the stage and duplicates within this release are skipped, so total
  // counts each distinct content once.
  for (const FileEntry& f : release.manifest.Files()) {
    if (f.tier == Tier::Player || installed_shas.contains(f.sha256) ||
        to_stage.contains(f.sha256) || stage.Has(f.sha256, f.size)) {
      continue;
    }
    to_stage.emplace(f.sha256, f);
    total += f.size;
  }
  // AlreadyStaged returns before the space check and before any chunk source is built.
  if (to_stage.empty()) return answer(Outcome::AlreadyStaged, StagedWhole(next.version));
  try {
    FreeSpace::Check(total, "the pre-install", client_, free_space_);
  } catch (const NotEnoughSpaceException& e) {
    return answer(Outcome::NoSpace, e.Message());
  }

  ChunkSources sources([this](const ChunkEntry& chunk) { return state_.CacheGet(chunk); },
                       ClientPaths(client_), release.manifest, &installed->manifest,
                       [&fetcher](const ChunkEntry& chunk, const CancelToken& t) {
                         return fetcher.FetchChunkAsync(chunk, t);
                       },
                       options_.Parallelism, std::nullopt);
  // The running game may hold the files read as sources.
  sources.SetLocalShare(files::Share::kRead | files::Share::kWrite | files::Share::kDelete);
  // The entries come out of the map in SHA-256 order, which is the order a single-threaded run
  // stages them.
  const std::vector<FileEntry> entries = [&] {
    std::vector<FileEntry> list;
    for (auto& [sha, entry] : to_stage) list.push_back(entry);
    return list;
  }();
  std::atomic<std::int64_t> scratch{0};
  std::atomic<std::int32_t> files_staged{0};
  const auto copy_counters = [&] {
    result.FilesStaged = files_staged.load();
    result.FetchedChunks = sources.FetchedChunks();
    result.FetchedBytes = sources.FetchedBytes();
    result.LocalHits = sources.LocalHits();
  };
  try {
    ParallelFor(entries.size(), std::max(1, options_.Parallelism), token,
                [&](std::size_t i, const CancelToken& t) {
                  const FileEntry& entry = entries[i];
                  // The atomic counter gives each task its own scratch file, even when tasks run
                  // in parallel.
                  const auto part = stage.ScratchPath(++scratch);
                  StageFile(entry, part, sources, t);
                  // A file reaches its ready name only once it is complete. A failure mid-file
                  // leaves only scratch, so the files finished earlier stay staged.
                  files::RenameReplace(part, stage.ReadyPath(entry.sha256));
                  ++files_staged;
                });
  } catch (const RefusedException& e) {
    copy_counters();
    return answer(Outcome::Refused, e.Message());
  } catch (const HostUnreachableException& e) {
    copy_counters();
    return answer(Outcome::Unreachable, e.Message());
  }
  copy_counters();
  return answer(Outcome::Staged, StagedWhole(next.version));
}

}  // namespace kova::updater
