/*
 * Runs the launcher's self-update check. CheckAsync builds one HostClient per content host and
 * lets FetchPointerAsync pick a verified pointer. It then takes the self-update lock and skips the
 * download when the same pointer and a matching exe are already staged. Otherwise it empties the
 * staged folder, and Download streams each chunk through a ChunkFetcher into "<staged>.partial",
 * hashing as it writes and checking the whole size and SHA-256 before the rename. Only after that
 * is the pointer recorded. Byte callbacks on the clients feed a ReceivedCount that reports
 * progress.
 */
#include "updater/selfupdate/self_updater.h"

#include <array>
#include <memory>

#include "base/crypto/crypto.h"
#include "base/errors.h"
#include "base/files.h"
#include "updater/documents/chunk_codec.h"
#include "updater/documents/updater_errors.h"
#include "updater/hosts/release_fetcher_chunks.h"
#include "updater/selfupdate/self_update_steps.h"
#include "updater/state/self_update_state.h"

namespace kova::updater {

using steps::HexOf;
using steps::IsMissing;

namespace {

// 1 MiB read block for HashFile.
constexpr std::size_t kHashBlock = 1'048'576;

// The result for every end that stages nothing, so it carries no pointer.
SelfUpdateCheck Ended(SelfUpdateOutcome outcome, std::string source, std::string message) {
  return {outcome, std::nullopt, std::move(source), std::move(message)};
}

// Removes the byte callbacks before the counter they point at goes away.
struct CountedHosts {
  std::vector<std::unique_ptr<HostClient>>& clients;
  ~CountedHosts() {
    for (auto& client : clients) client->SetBytesRead(nullptr);
  }
};

// The download's temporary name beside the staged executable; path arithmetic, as a narrow
// round trip would garble a folder name outside the system's code page.
std::filesystem::path PartialOf(const std::filesystem::path& staged_exe) {
  // Appends to the file name itself; for example "…/x.exe" becomes "…/x.exe.partial".
  std::filesystem::path partial = staged_exe;
  partial += ".partial";
  return partial;
}

// Steps 9 to 12: the executable streamed into "<staged>.partial", verified and moved in place.
void Download(const SelfUpdater::Found& found, const std::filesystem::path& staged_exe,
              ChunkFetcher& fetcher, SelfUpdater::ReceivedCount& count, const CancelToken& token) {
  const LauncherPointer& pointer = found.pointer;
  const std::filesystem::path partial = PartialOf(staged_exe);
  files::File out = files::File::Open(partial, files::Access::kWrite,
                                      files::Disposition::kCreateAlways, files::Share::kNone);
  Sha256Hasher hasher;
  std::int64_t length = 0;
  for (const ChunkEntry& chunk : pointer.Chunks()) {
    // Begin and End bracket each chunk for the progress counter. The fetcher hands the stored
    // bytes to the lambda, which verifies them against the chunk entry and returns the decoded
    // bytes.
    count.Begin(chunk.raw_size);
    const std::vector<std::uint8_t> bytes = fetcher.FetchChunkAsync(
        chunk.id, chunk.size,
        [&chunk](std::vector<std::uint8_t> stored) {
          return ChunkCodec::VerifyAndDecode(std::move(stored), chunk);
        },
        token);
    count.End();
    // The decoded bytes are hashed in the same order they are written, so the hash covers exactly
    // the file on disk.
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    hasher.Update(view);
    out.WriteAll(view);
    length += static_cast<std::int64_t>(bytes.size());
  }
  out.Flush();
  // Each chunk verifies on its own, but the pointer's total size and whole-file sha256 are
  // separate claims; either mismatch throws RefusedException, and CheckAsync then deletes the
  // partial file.
  if (length != pointer.Size()) {
    throw RefusedException("launcher exe: " + std::to_string(length) + " bytes, the pointer says " +
                           std::to_string(pointer.Size()));
  }
  if (HexOf(hasher.Finish()) != pointer.Sha256()) {
    throw RefusedException(
        "launcher exe: its chunks verify but the whole file does not hash to the pointer's "
        "sha256");
  }
  // The rename happens only after both checks pass, so the staged name never holds an unverified
  // file.
  out.Close();
  files::RenameReplace(partial, staged_exe);
}

}  // namespace

// Indexed by the enum's value from 0 to 5; at() throws std::out_of_range for any other value.
std::string_view NameOf(SelfUpdateOutcome outcome) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "UpToDate", "Staged", "AlreadyStaged", "Refused", "Unreachable", "Busy"};
  return kNames.at(static_cast<std::size_t>(outcome));
}

SelfUpdateCheck SelfUpdater::CheckAsync(const SelfUpdateOptions& options,
                                        const CancelToken& token) {
  SelfUpdateState state(options.per_user_dir);
  if (options.content_hosts.empty()) throw ArgumentException("at least one content host");
  std::vector<std::unique_ptr<HostClient>> clients;
  std::vector<Host*> hosts;
  // The clients own the hosts; the raw pointers in hosts stay valid because clients lives until
  // the function returns.
  for (const std::string& url : options.content_hosts) {
    clients.push_back(std::make_unique<HostClient>(url, options.host_timeout, options.ca_file));
    clients.back()->SetMinRate(options.min_rate);
    hosts.push_back(clients.back().get());
  }

  std::optional<Found> found;
  try {
    found = FetchPointerAsync(hosts, options, state, token);
  } catch (const HostUnreachableException& e) {
    return Ended(SelfUpdateOutcome::Unreachable, "", e.Message());
  } catch (const RefusedException& e) {
    return Ended(SelfUpdateOutcome::Refused, "", e.Message());
  }
  // No pointer means nothing newer than running_version; the source and message stay empty.
  if (!found) return Ended(SelfUpdateOutcome::UpToDate, "", "");

  // The lock lives in this optional until the return. Busy still names the source because the
  // pointer was already fetched.
  const std::optional<files::LockFile> lock = state.TryLock();
  if (!lock) {
    return Ended(SelfUpdateOutcome::Busy, found->source,
                 "another launcher holds the self-update lock");
  }

  const LauncherPointer& pointer = found->pointer;
  const std::filesystem::path staged_exe = state.StagedExePath(pointer);
  // All four must hold: a staged pointer record, the exe present, the same pointer body (compared
  // by hash), and the exe hashing to the pointer's sha256. The cap of Size()+1 stops HashFile
  // early on any file more than one byte too long.
  if (const auto staged = state.ReadStagedPointer();
      staged && files::Exists(staged_exe) && Sha256Hex(staged->body) == Sha256Hex(found->body) &&
      HashFile(staged_exe, pointer.Size() + 1) == pointer.Sha256()) {
    return {SelfUpdateOutcome::AlreadyStaged, pointer, found->source, ""};
  }
  // Earlier staged content is cleared first, so a failed download leaves the staged folder empty.
  state.ClearStaged();
  files::CreateDirectories(state.StagedDirectory());

  // The total is the sum of the decoded chunk sizes, the same figure the pointer's Size must
  // match; the first report is {0, total, 0}.
  std::int64_t total = 0;
  for (const ChunkEntry& chunk : pointer.Chunks()) total += chunk.raw_size;
  ReceivedCount count(total, options.progress);
  if (options.progress) options.progress({0, total, 0});

  // Declared after count and so destroyed before it: the callbacks that capture count are removed
  // while count still exists.
  CountedHosts counted{clients};
  for (auto& client : clients) {
    client->SetBytesRead([&count](std::int64_t bytes) { count.Add(bytes); });
  }
  std::optional<TimerService> own_timers;
  // Uses the caller's timers or, when there are none, a service owned by this call.
  TimerService& timers = options.timers ? *options.timers : own_timers.emplace();
  ChunkFetcher fetcher(hosts, timers);
  fetcher.SetBackoff(options.chunk_backoff);
  fetcher.SetBudget(options.chunk_budget);

  const std::filesystem::path partial = PartialOf(staged_exe);
  // Host and refusal failures delete the partial and become results; a cancellation deletes it and
  // rethrows. Other exceptions leave the function untouched.
  try {
    Download(*found, staged_exe, fetcher, count, token);
  } catch (const HostUnreachableException& e) {
    DropPartial(partial);
    return Ended(SelfUpdateOutcome::Unreachable, found->source, e.Message());
  } catch (const RefusedException& e) {
    DropPartial(partial);
    return Ended(SelfUpdateOutcome::Refused, found->source, e.Message());
  } catch (const OperationCancelled&) {
    DropPartial(partial);
    throw;
  }
  // The pointer is recorded only after the verified rename, which the AlreadyStaged test relies
  // on.
  state.SaveStagedPointer(found->body, found->signature);
  return {SelfUpdateOutcome::Staged, pointer, found->source, ""};
}

// A missing file or folder gives "" through IsMissing; any other open failure is rethrown. The
// file is read in 1 MiB blocks, and the function returns "" as soon as the count passes cap; for
// example "abc" hashes with cap 3 but gives "" with cap 2.
std::string SelfUpdater::HashFile(const std::filesystem::path& path, std::int64_t cap) {
  files::File file;
  try {
    file = files::File::Open(path, files::Access::kRead, files::Disposition::kOpenExisting,
                             files::Share::kRead);
  } catch (const IOException& e) {
    if (IsMissing(e)) return "";
    throw;
  }
  Sha256Hasher hasher;
  std::vector<std::byte> block(kHashBlock);
  std::int64_t length = 0;
  for (;;) {
    const std::size_t n = file.Read(block);
    if (n == 0) break;
    length += static_cast<std::int64_t>(n);
    if (length > cap) return "";
    hasher.Update(std::string_view(reinterpret_cast<const char*>(block.data()), n));
  }
  return HexOf(hasher.Finish());
}

void SelfUpdater::DropPartial(const std::filesystem::path& path) {
  SelfUpdateState::TryDelete(path);
}

}  // namespace kova::updater
