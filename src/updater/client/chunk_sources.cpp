/*
 * Implements ChunkSources. The constructor indexes every chunk of the target manifest, then of the
 * installed one, by raw SHA-256 to the file path and offset where those bytes sit. GetAsync tries
 * the protect-tier cache first, then a hash-verified local copy, then the fetch callback, counting
 * each source in atomics shared with concurrent callers. The first HostUnreachableException is
 * kept under a mutex, and every later miss then fails at once without asking the hosts. Written
 * passes each staged protect-tier chunk to the cache-put callback when one is set.
 */
#include "updater/client/chunk_sources.h"

#include <algorithm>

#include "base/crypto/crypto.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
ChunkSources::ChunkSources(CacheGet cache, ClientPaths paths, const Manifest& target,
                           const Manifest* installed, FetchChunk fetch, int parallelism,
                           std::optional<ClientPack> pack)
    : cache_(std::move(cache)),
      paths_(std::move(paths)),
      target_(target),
      fetch_(std::move(fetch)),
      pack_(std::move(pack)),
      window_(parallelism, kInFlightBytesPerSlot * std::max(1, parallelism)),
      requests_(static_cast<std::size_t>(std::max(1, parallelism))) {
  IndexManifest(target);
  // The target is indexed first, so its places come first in each list and FromLocalCopy tries
  // them first.
  if (installed != nullptr) IndexManifest(*installed);
}

void ChunkSources::IndexManifest(const Manifest& manifest) {
  for (const FileEntry& file : manifest.Files()) {
    for (std::size_t i = 0; i < file.chunks.size(); ++i) {
      const auto chunk = manifest.Chunks().find(file.chunks[i]);
      // A chunk id that is absent from the manifest's chunk table is skipped, not reported.
      if (chunk == manifest.Chunks().end()) continue;
      // The offset is the chunk's index times ChunkMax; with ChunkMax 4096, chunk 1 starts at byte
      // 4096.
      local_index_[chunk->second.raw_sha256].push_back(
          {file.path,
           static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(manifest.ChunkMax()),
           file.tier});
    }
  }
}

const ChunkEntry& ChunkSources::ChunkOf(const FileEntry& file, std::size_t i) const {
  // at() throws std::out_of_range for an index past the file's chunks or an id missing from the
  // target.
  return target_.Chunks().at(file.chunks.at(i));
}

void ChunkSources::Written(const FileEntry& file, std::size_t i,
                           std::span<const std::uint8_t> bytes) const {
  // Does nothing unless a put callback was set, and only for protect-tier files.
  if (cache_put_ && file.tier == Tier::Protect) cache_put_(ChunkOf(file, i), bytes);
}

std::int64_t ChunkSources::InFlightBytes(const FileEntry& file, std::size_t i) const {
  const ChunkEntry& chunk = ChunkOf(file, i);
  // A "raw" chunk's stored bytes are its decoded bytes, so they count once. A zstd chunk of 4096
  // raw and 1200 stored bytes costs 5296.
  return chunk.raw_size + (chunk.codec == "raw" ? 0 : chunk.size);
}

std::optional<ChunkSources::Bytes> ChunkSources::FromPackOrNull(PackReader& reader,
                                                                const FileEntry& file,
                                                                std::size_t i) {
  auto bytes = reader.Next(ChunkOf(file, i));
  // Counted only when the reader yielded bytes.
  if (bytes) ++pack_hits_;
  return bytes;
}

std::optional<ChunkSources::Bytes> ChunkSources::FromLocalCopy(const ChunkEntry& chunk) const {
  const auto places = local_index_.find(chunk.raw_sha256);
  if (places == local_index_.end()) return std::nullopt;
  for (const Place& place : places->second) {
    // Player files are the player's: their bytes are never copied into the release.
    if (place.tier == Tier::Player) continue;
    std::filesystem::path full;
    try {
      // A path that Resolve refuses is skipped, not thrown onward.
      full = paths_.Resolve(place.path);
    } catch (const RefusedException&) {
      continue;
    }
    // Never reads through a linked folder.
    if (paths_.LinkedAncestor(full)) continue;
    auto bytes = ClientPaths::ReadRangeBytes(
        full, place.offset, static_cast<std::uint64_t>(chunk.raw_size), local_share_);
    // A failed or short read, or bytes that changed on disk since the manifest, fails the hash,
    // and the next place is tried.
    if (!bytes || Sha256Hex({reinterpret_cast<const char*>(bytes->data()), bytes->size()}) !=
                      chunk.raw_sha256) {
      continue;
    }
    return bytes;
  }
  return std::nullopt;
}

ChunkSources::Bytes ChunkSources::GetAsync(const FileEntry& file, std::size_t i,
                                           const CancelToken& token) {
  const ChunkEntry& chunk = ChunkOf(file, i);
  // The cache is asked only for protect-tier files and only when a cache callback exists.
  if (file.tier == Tier::Protect && cache_) {
    if (auto cached = cache_(chunk)) {
      ++cache_hits_;
      return std::move(*cached);
    }
  }
  if (auto local = FromLocalCopy(chunk)) {
    ++local_hits_;
    return std::move(*local);
  }
  // After the first unreachable failure, a miss throws at once with that first message and never
  // calls fetch_.
  if (auto down = HostsDown()) {
    throw HostUnreachableException(file.path + ": chunk " + std::to_string(i) +
                                   " is in no local copy and no host answers: " + *down);
  }
  try {
    auto bytes = fetch_(chunk, token);
    ++fetched_chunks_;
    // Counts stored (wire) bytes, not decoded bytes.
    fetched_bytes_ += chunk.size;
    return bytes;
  } catch (const HostUnreachableException& e) {
    std::lock_guard lock(hosts_down_mu_);
    // Only the first message is kept, even when several workers fail at once.
    if (!hosts_down_) hosts_down_ = e.Message();
    throw;
  }
}

std::optional<std::string> ChunkSources::HostsDown() const {
  std::lock_guard lock(hosts_down_mu_);
  // Returns a copy under the lock because fetch workers may set the value concurrently.
  return hosts_down_;
}

}  // namespace kova::updater
