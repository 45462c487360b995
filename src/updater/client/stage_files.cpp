#include "updater/client/stage_files.h"

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "base/errors.h"
#include "base/path_text.h"
#include "updater/client/client_checker.h"
#include "updater/client/parallel_loop.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

using Bytes = ChunkSources::Bytes;

// One chunk requested and not yet written; it holds one window slot and its bytes' cost.
struct Pending {
  std::future<Bytes> bytes;
  std::int64_t cost = 0;
};

std::string_view View(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A ready copy verifies when it is a plain file of the entry's size and SHA-256.
bool ReadyCopyVerifies(const std::filesystem::path& path, const FileEntry& entry) {
  try {
    const FileHash hash = ClientChecker::HashFile(path);
    return hash.size == entry.size && hash.sha256 == entry.sha256;
  } catch (const IOException&) {
    return false;
  } catch (const UnauthorizedAccessException&) {
    return false;
  }
}

}  // namespace

std::int64_t WriteChunks(const FileEntry& file, files::File& out, Sha256Hasher& hash,
                         ChunkSources& sources, PackReader* reader, const CancelToken& token) {
  const std::size_t n = file.chunks.size();
  FetchWindow& window = sources.Window();
  CancelSource linked({token});
  std::deque<Pending> pending;
  std::size_t next = 0;
  std::int64_t written = 0;

  // Called with a slot and the chunk's cost already taken for the request; both go back if no
  // request starts.
  const auto request = [&](std::size_t i, std::int64_t cost) {
    try {
      std::promise<Bytes> ready;
      if (reader != nullptr) {
        if (auto bytes = sources.FromPackOrNull(*reader, file, i)) {
          ready.set_value(std::move(*bytes));
          pending.push_back({ready.get_future(), cost});
          return;
        }
      }
      if (linked.IsCancelled()) {
        ready.set_exception(std::make_exception_ptr(OperationCancelled()));
        pending.push_back({ready.get_future(), cost});
        return;
      }
      const CancelToken chunk_token = linked.Token();
      pending.push_back({sources.Requests().Submit([&sources, &file, i, chunk_token] {
                           return sources.GetAsync(file, i, chunk_token);
                         }),
                         cost});
    } catch (...) {
      window.Release(cost);
      throw;
    }
  };

  try {
    for (std::size_t i = 0; i < n; ++i) {
      if (next == i) {
        const std::int64_t cost = sources.InFlightBytes(file, next);
        window.Acquire(linked.Token(), cost);
        request(next++, cost);
      }
      while (next < n && next - i < static_cast<std::size_t>(window.Size())) {
        const std::int64_t cost = sources.InFlightBytes(file, next);
        if (!window.TryAcquire(cost)) break;
        request(next++, cost);
      }
      Pending oldest = std::move(pending.front());
      pending.pop_front();
      // The slot and its cost go back once the bytes are written and freed, not when they arrive: a
      // chunk being written counts against the window too, so the chunks held in memory never
      // outnumber its slots however many files are staged at once.
      try {
        const Bytes bytes = oldest.bytes.get();
        hash.Update(View(bytes));
        token.ThrowIfCancelled();
        out.WriteAll(std::as_bytes(std::span(bytes.data(), bytes.size())));
        // The disk writes each chunk while the next is assembled; the file's flush at the end
        // then waits only for the last.
        out.StartFlush(static_cast<std::uint64_t>(written), bytes.size());
        written += static_cast<std::int64_t>(bytes.size());
        sources.Written(file, i, bytes);
      } catch (...) {
        window.Release(oldest.cost);
        throw;
      }
      window.Release(oldest.cost);
    }
  } catch (...) {
    linked.Cancel();
    for (Pending& p : pending) {
      p.bytes.wait();
      window.Release(p.cost);
    }
    throw;
  }
  return written;
}

void StageFile(const FileEntry& file, const std::filesystem::path& scratch, ChunkSources& sources,
               const CancelToken& token) {
  files::File out = files::File::Open(scratch, files::Access::kWrite,
                                      files::Disposition::kCreateNew, files::Share::kNone);
  Sha256Hasher hash;
  std::unique_ptr<PackReader> reader;
  if (sources.Pack()) reader = sources.Pack()->Read(file.path);
  const std::int64_t written = WriteChunks(file, out, hash, sources, reader.get(), token);
  reader.reset();
  out.Flush();
  const auto digest = hash.Finish();
  if (written != file.size ||
      LowerHex({reinterpret_cast<const char*>(digest.data()), digest.size()}) != file.sha256) {
    throw RefusedException(file.path +
                           ": the assembled file does not hash to the manifest's sha256");
  }
}

void StageAll(const StagingFolder& folder, const std::vector<FileEntry>& files,
              ChunkSources& sources, const ShaSet& adopted, const Reporter& reporter,
              const CancelToken& token) {
  std::vector<std::string> order;
  std::map<std::string, const FileEntry*, std::less<>> by_sha;
  for (const FileEntry& entry : files) {
    auto [it, added] = by_sha.insert_or_assign(entry.sha256, &entry);
    if (added) order.push_back(entry.sha256);
  }
  std::vector<const FileEntry*> work;
  std::int64_t bytes_total = 0;
  for (const std::string& sha : order) {
    work.push_back(by_sha.at(sha));
    bytes_total += work.back()->size;
  }
  const auto count = static_cast<std::int32_t>(work.size());

  std::mutex report_mu;  // counters move and are reported in one step, so reports never go back
  std::int32_t files_done = 0;
  std::int64_t bytes_done = 0;
  std::atomic<int> scratch_number{0};
  reporter.Report(UpdateStage::Download, 0, count, sources.FetchedBytes(), 0, bytes_total);

  ParallelFor(work.size(), sources.Parallelism(), token,
              [&](std::size_t index, const CancelToken& loop_token) {
                const FileEntry& entry = *work[index];
                const auto ready = folder.ready_path(entry.sha256);
                const bool present = files::StatNoFollow(ready).has_value();
                if (present && adopted.contains(entry.sha256)) {
                  sources.CountAlreadyStaged();
                } else if (present && ReadyCopyVerifies(ready, entry)) {
                  sources.CountAlreadyStaged();
                } else {
                  if (present) files::RemoveFile(ready);
                  const auto scratch = folder.scratch_path(++scratch_number);
                  StageFile(entry, scratch, sources, loop_token);
                  if (!files::RenameNoReplace(scratch, ready)) {
                    ThrowIoError(IoError::kAlreadyExists, 0, "move to " + Utf8Of(ready));
                  }
                }
                std::lock_guard lock(report_mu);
                ++files_done;
                bytes_done += entry.size;
                reporter.Report(UpdateStage::Download, files_done, count, sources.FetchedBytes(),
                                bytes_done, bytes_total);
              });
}

}  // namespace kova::updater
