// Test-only: a signed release parsed for the product, the host that serves its chunks from
// memory, and the chunk sources over a client folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/timer_service.h"
#include "testkit/release/host_tree.h"
#include "testkit/release/memory_host.h"
#include "testkit/release/release_builder.h"
#include "testkit/release/test_keys.h"
#include "testkit/updater/test_folder.h"
#include "testkit/updater/trust_test_support.h"
#include "updater/client/chunk_sources.h"
#include "updater/documents/chunk_codec.h"
#include "updater/documents/manifest.h"
#include "updater/documents/public_key.h"
#include "updater/hosts/release_fetcher_chunks.h"

namespace kova::updater {

inline Manifest ParsedManifest(const testkit::BuiltRelease& release) {
  return KovaManifest::Parse(release.manifest);
}

inline std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

inline const FileEntry& EntryOf(const Manifest& manifest, std::string_view path) {
  for (const FileEntry& f : manifest.Files()) {
    if (f.path == path) return f;
  }
  throw std::out_of_range(std::string(path));
}

// One content host in memory with the chunks of the given releases, and a fetcher over it that
// gives up after one pass.
class MemoryContent {
 public:
  explicit MemoryContent(const std::vector<const testkit::BuiltRelease*>& releases)
      : MemoryContent(TreeOf(releases)) {}
  explicit MemoryContent(std::map<std::string, std::string> files)
      : host_("https://content.test/", std::move(files)), fetcher_({&host_}, timers_) {
    fetcher_.SetBackoff(std::chrono::milliseconds(1));
    fetcher_.SetBudget(std::chrono::milliseconds(0));
  }
  testkit::MemoryHost& Host() { return host_; }
  ChunkSources::FetchChunk Fetcher() {
    return [this](const ChunkEntry& chunk, const CancelToken& token) {
      return fetcher_.FetchChunkAsync(
          chunk.id, chunk.size,
          [&chunk](std::vector<std::uint8_t> stored) {
            return ChunkCodec::VerifyAndDecode(std::move(stored), chunk);
          },
          token);
    };
  }

  static std::map<std::string, std::string> TreeOf(
      const std::vector<const testkit::BuiltRelease*>& releases) {
    testkit::HostTree tree;
    for (const auto* r : releases) tree.AddRelease(*r);
    return tree.Files();
  }

 private:
  TimerService timers_;
  testkit::MemoryHost host_;
  ChunkFetcher fetcher_;
};

}  // namespace kova::updater
