// Where the chunks of a release come from, cheapest first: the client pack, the protect-tier
// chunk cache, copies of the same bytes inside files already on disk, and the content hosts.
// Counts where chunks came from and holds the window that bounds concurrent fetches.
//
//   ChunkSources sources(cache, paths, target, &installed, fetch, 4, pack);
//   std::vector<std::uint8_t> raw = sources.GetAsync(file, i, token);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/files.h"
#include "base/thread_pool.h"
#include "updater/client/client_pack.h"
#include "updater/documents/client_paths.h"
#include "updater/documents/manifest.h"
#include "updater/hosts/fetch_window.h"

namespace kova::updater {

class ChunkSources {
 public:
  using Bytes = std::vector<std::uint8_t>;
  // The per-client chunk cache: the raw bytes of a protect-tier chunk, or none.
  using CacheGet = std::function<std::optional<Bytes>(const ChunkEntry&)>;
  // The content hosts: a chunk's verified, decoded bytes (the release fetcher's chunk fetch).
  using FetchChunk = std::function<Bytes(const ChunkEntry&, const CancelToken&)>;
  // Keeps a protect-tier chunk's verified raw bytes in the chunk cache; never throws.
  using CachePut = std::function<void(const ChunkEntry&, std::span<const std::uint8_t>)>;

  // Builds the index of local copies from `target`, then from `installed` (may be null). The
  // manifests must outlive the sources.
  ChunkSources(CacheGet cache, ClientPaths paths, const Manifest& target, const Manifest* installed,
               FetchChunk fetch, int parallelism, std::optional<ClientPack> pack);
  ChunkSources(const ChunkSources&) = delete;
  ChunkSources& operator=(const ChunkSources&) = delete;

  // What other openers may do while a local copy is read; the pre-install widens it because
  // the running game may hold those files.
  void SetLocalShare(files::Share share) { local_share_ = share; }
  // Every protect-tier chunk that staging writes goes to `put` too, from the bytes in hand.
  void CacheWhileStaging(CachePut put) { cache_put_ = std::move(put); }
  // Staging wrote the file's i-th chunk (verified bytes).
  void Written(const FileEntry& file, std::size_t i, std::span<const std::uint8_t> bytes) const;

  const Manifest& Target() const noexcept { return target_; }
  const std::optional<ClientPack>& Pack() const noexcept { return pack_; }
  int Parallelism() const noexcept { return window_.Size(); }
  FetchWindow& Window() noexcept { return window_; }
  // Runs chunk requests; every request holds a window slot, so none waits behind another.
  ThreadPool& Requests() noexcept { return requests_; }

  // The chunk entry of the file's i-th chunk.
  const ChunkEntry& ChunkOf(const FileEntry& file, std::size_t i) const;
  // What the file's i-th chunk may occupy in memory while it is in flight (its stored and its
  // decoded bytes at once, while it is decoded): the window's byte cost of its request.
  std::int64_t InFlightBytes(const FileEntry& file, std::size_t i) const;
  // The window's byte budget per slot: the chunks in flight occupy at most this much per
  // parallel request, however large the release's chunks are.
  static constexpr std::int64_t kInFlightBytesPerSlot = std::int64_t{16} << 20;

  // The i-th chunk from the pack reader, or none.
  std::optional<Bytes> FromPackOrNull(PackReader& reader, const FileEntry& file, std::size_t i);
  // The i-th chunk's raw bytes from the cache, a local copy or the hosts. Throws the fetcher's
  // RefusedException or HostUnreachableException, the fast HostUnreachableException once no
  // host answers, or OperationCancelled.
  Bytes GetAsync(const FileEntry& file, std::size_t i, const CancelToken& token);

  // The first unreachable failure's message; none while the hosts answer.
  std::optional<std::string> HostsDown() const;

  std::int64_t FetchedBytes() const noexcept { return fetched_bytes_.load(); }
  int FetchedChunks() const noexcept { return fetched_chunks_.load(); }
  int CacheHits() const noexcept { return cache_hits_.load(); }
  int LocalHits() const noexcept { return local_hits_.load(); }
  int PackHits() const noexcept { return pack_hits_.load(); }
  int AlreadyStaged() const noexcept { return already_staged_.load(); }
  void CountAlreadyStaged() noexcept { ++already_staged_; }

 private:
  struct Place {
    std::string path;
    std::uint64_t offset = 0;
    Tier tier = Tier::Protect;
  };
  void IndexManifest(const Manifest& manifest);
  std::optional<Bytes> FromLocalCopy(const ChunkEntry& chunk) const;

  CacheGet cache_;
  CachePut cache_put_;
  ClientPaths paths_;
  const Manifest& target_;
  FetchChunk fetch_;
  std::optional<ClientPack> pack_;
  files::Share local_share_ = files::Share::kRead;
  std::map<std::string, std::vector<Place>, std::less<>> local_index_;  // raw SHA-256 -> places

  mutable std::mutex hosts_down_mu_;
  std::optional<std::string> hosts_down_;

  std::atomic<std::int64_t> fetched_bytes_{0};
  std::atomic<int> fetched_chunks_{0};
  std::atomic<int> cache_hits_{0};
  std::atomic<int> local_hits_{0};
  std::atomic<int> pack_hits_{0};
  std::atomic<int> already_staged_{0};

  FetchWindow window_;
  ThreadPool requests_;  // last: its workers stop before anything they use goes
};

}  // namespace kova::updater
