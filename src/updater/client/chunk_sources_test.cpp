/*
 * Tests ChunkSources on releases served from memory. The cases check that the cache is asked only
 * for protect-tier chunks. They also check that local copies are read at their manifest offsets
 * and verified, that player files are never a source, and that a downed host turns later misses
 * into fast failures while local copies still serve.
 */
#include "updater/client/chunk_sources.h"

#include <gtest/gtest.h>

#include <atomic>

#include "testkit/updater/chunk_test_support.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

using testkit::BuildRelease;
using testkit::ManifestSpec;

std::string Text(const ChunkSources::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Each block fills exactly one chunk; the offsets in the local-copy test rely on this.
const std::string kBlockA = Repeat('A', 4096);
const std::string kBlockB = Repeat('B', 4096);

TEST(ChunkSourcesTest, TheCacheServesProtectChunksOnly) {
  ManifestSpec spec;
  spec.files = {{"system/l2.exe", kBlockA}, {"maps/a.unr", kBlockB, "art"}};
  const auto release = BuildRelease(spec);
  const Manifest target = ParsedManifest(release);
  MemoryContent content({&release});
  TestFolder client;
  std::atomic<int> asked{0};
  // The cache callback always returns block A and counts its calls.
  ChunkSources sources(
      [&](const ChunkEntry& chunk) -> std::optional<ChunkSources::Bytes> {
        ++asked;
        return ChunkSources::Bytes(kBlockA.begin(), kBlockA.end());
      },
      ClientPaths(client.path()), target, nullptr, content.Fetcher(), 2, std::nullopt);

  EXPECT_EQ(Text(sources.GetAsync(EntryOf(target, "system/l2.exe"), 0, {})), kBlockA);
  EXPECT_EQ(Text(sources.GetAsync(EntryOf(target, "maps/a.unr"), 0, {})), kBlockB);
  // The art file skipped the cache and was fetched, so the cache was asked only once.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(sources.CacheHits(), 1);
  EXPECT_EQ(sources.LocalHits(), 0);
  EXPECT_EQ(sources.FetchedChunks(), 1);
  // FetchedBytes counts the stored size of the fetched chunk, not its 4096 raw bytes.
  EXPECT_EQ(sources.FetchedBytes(), release.chunks.begin()->second.stored.size());
}

TEST(ChunkSourcesTest, LocalCopiesComeFromReleaseFilesAtTheirOffsetsButNeverFromPlayerFiles) {
  ManifestSpec old_spec;
  old_spec.version = 1;
  old_spec.files = {{"system/old.dat", kBlockB + kBlockA}};
  const auto installed = BuildRelease(old_spec);
  ManifestSpec spec;
  spec.version = 2;
  spec.files = {{"system/l2.exe", kBlockA},
                {"system/option.ini", kBlockB, "player"},
                {"system/new.dat", kBlockB}};
  const auto release = BuildRelease(spec);
  const Manifest target = ParsedManifest(release);
  const Manifest previous = ParsedManifest(installed);
  MemoryContent content({&release});
  TestFolder client;
  // The first 4096 bytes no longer match old.dat's first chunk. Its second chunk, at offset 4096,
  // still holds block A and serves l2.exe.
  client.Touch("system/old.dat", Repeat('x', 4096) + kBlockA);  // only its second chunk
  // Holds block B, but its tier is player, so new.dat's chunk must come from the host.
  client.Touch("system/option.ini", kBlockB);                   // the player's own
  ChunkSources sources({}, ClientPaths(client.path()), target, &previous, content.Fetcher(), 2,
                       std::nullopt);

  EXPECT_EQ(Text(sources.GetAsync(EntryOf(target, "system/l2.exe"), 0, {})), kBlockA);
  EXPECT_EQ(sources.LocalHits(), 1);
  EXPECT_EQ(Text(sources.GetAsync(EntryOf(target, "system/new.dat"), 0, {})), kBlockB);
  EXPECT_EQ(sources.LocalHits(), 1);
  EXPECT_EQ(sources.FetchedChunks(), 1);
  // Exactly one request reached the host: new.dat's chunk.
  EXPECT_EQ(content.Host().AskedCount(), 1u);
}

TEST(ChunkSourcesTest, OnceNoHostAnswersOnlyLocalChunksAreServed) {
  ManifestSpec spec;
  spec.files = {{"system/a.dat", kBlockA + kBlockB}, {"system/b.dat", kBlockA}};
  const auto release = BuildRelease(spec);
  const Manifest target = ParsedManifest(release);
  MemoryContent content({&release});
  content.Host().SetMode(testkit::MemoryHost::Mode::kDown);
  TestFolder client;
  ChunkSources sources({}, ClientPaths(client.path()), target, nullptr, content.Fetcher(), 2,
                       std::nullopt);

  const FileEntry& a = EntryOf(target, "system/a.dat");
  std::string first;
  try {
    sources.GetAsync(a, 0, {});
    FAIL() << "no host answers";
  } catch (const HostUnreachableException& e) {
    first = e.Message();
  }
  // The first unreachable message is recorded as the reason the hosts are down.
  EXPECT_EQ(sources.HostsDown(), first);
  const auto asked = content.Host().AskedCount();
  try {
    sources.GetAsync(a, 1, {});
    FAIL() << "no host answers";
  } catch (const HostUnreachableException& e) {
    EXPECT_EQ(e.Message(),
              "system/a.dat: chunk 1 is in no local copy and no host answers: " + first);
  }
  // The second miss failed without asking the host again.
  EXPECT_EQ(content.Host().AskedCount(), asked);

  // With block A now on disk in a release file, the local-copy lookup runs before the hosts-down
  // check, so a's chunk 0 is served.
  client.Touch("system/b.dat", kBlockA);
  EXPECT_EQ(Text(sources.GetAsync(a, 0, {})), kBlockA);
  EXPECT_EQ(sources.LocalHits(), 1);
}

}  // namespace
}  // namespace kova::updater
