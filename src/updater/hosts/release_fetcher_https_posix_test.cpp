// The fetcher over real HTTPS: the scripted test server for the cases only it can stage, and
// nginx as a real host serving a tree written by the testkit.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/crypto/crypto.h"
#include "base/errors.h"
#include "testkit/net/held_lookup.h"
#include "testkit/net/nginx_server.h"
#include "testkit/net/scripted_server.h"
#include "testkit/release/host_tree.h"
#include "testkit/release/release_builder.h"
#include "testkit/updater/trust_test_support.h"
#include "testkit/updater/test_folder.h"
#include "updater/documents/updater_errors.h"
#include "updater/hosts/release_fetcher.h"

namespace kova::updater {
namespace {

using namespace std::chrono_literals;
using testkit::kTestEpoch;

// A release of a few chunks, raw and compressed, and a head naming it.
struct TestRelease {
  // The built chunks, manifest and signature of the release.
  testkit::BuiltRelease release;
  // Every file a host serves, by path; tests copy it to a server or bend one file.
  testkit::HostTree tree;
};

// Noise from a fixed-seed generator gives the same bytes each run, and they hardly compress; the
// run of 't' compresses well. With chunks of at most 64 KiB, both files span more than one chunk.
TestRelease MakeTestRelease() {
  std::string noise(300'000, '\0');
  std::uint32_t x = 12345;
  for (char& c : noise) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  testkit::ManifestSpec spec;
  spec.chunk_max = 65536;
  spec.files = {{"system/l2.exe", noise}, {"system/text.dat", std::string(200'000, 't')}};
  TestRelease out{testkit::BuildRelease(spec), {}};
  testkit::HeadSpec head;
  // The tests only drive format 2 heads.
  head.format = 2;
  head.manifest = out.release.Ref();
  out.tree.AddRelease(out.release).AddHead(testkit::BuildHead(head));
  return out;
}

// Each tree path is served at "/" plus that path, with no holds or delays.
void Serve(testkit::ScriptedServer& server, const testkit::HostTree& tree) {
  for (const auto& [path, bytes] : tree.Files()) server.Route("/" + path, {.body = bytes});
}

// Races the heads, resolves the release and rebuilds every file from fetched chunks; each file
// must hash as its manifest entry says.
AnnouncedRelease FetchWholeRelease(ReleaseFetcher& fetcher) {
  // The checks run at kTestEpoch, with no lower bound on issue time and no cancel token.
  const HeadFromHost raced = fetcher.FetchHeadAsync(kTestEpoch, 0, {});
  // No installed release and a last signed version of 0, so any announced version counts as a
  // step.
  AnnouncedRelease announced = fetcher.ResolveAsync(raced.head, raced.host, nullptr, 0, {});
  const Manifest& manifest = announced.release.manifest;
  for (const FileEntry& file : manifest.Files()) {
    Sha256Hasher hasher;
    std::int64_t size = 0;
    for (const std::string& id : file.chunks) {
      const std::vector<std::uint8_t> raw = fetcher.FetchChunkAsync(manifest.Chunks().at(id), {});
      // The fetched chunk is already decoded, so the hash runs over the file's raw bytes in order.
      hasher.Update({reinterpret_cast<const char*>(raw.data()), raw.size()});
      size += static_cast<std::int64_t>(raw.size());
    }
    const Sha256Digest digest = hasher.Finish();
    EXPECT_EQ(LowerHex({reinterpret_cast<const char*>(digest.data()), digest.size()}), file.sha256)
        << file.path;
    EXPECT_EQ(size, file.size) << file.path;
  }
  return announced;
}

class ReleaseFetcherHttpsTest : public ::testing::Test {
 protected:
  // The clients are owned by the fixture through unique_ptr, so references handed to fetchers stay
  // valid as the vector grows.
  HostClient& Client(const std::string& base, const std::string& ca_file) {
    clients_.push_back(std::make_unique<HostClient>(base, 10s, ca_file));
    return *clients_.back();
  }

  TimerService timers_;
  std::vector<std::unique_ptr<HostClient>> clients_;
};

// The first host names a port nothing listens on and is listed first for both roles, so every
// fetch must fall past it.
TEST_F(ReleaseFetcherHttpsTest, FetchesPastAnUnreachableHost) {
  const TestRelease test = MakeTestRelease();
  testkit::ScriptedServer server;
  Serve(server, test.tree);
  HostClient& down =
      Client("https://localhost:" + std::to_string(testkit::UnusedPort()) + "/", server.CaFile());
  HostClient& live = Client(server.BaseUrl(), server.CaFile());
  ReleaseFetcher fetcher({&down, &live}, {&down, &live}, TestTrust(), timers_);
  fetcher.SetChunkBudget(0s);
  const AnnouncedRelease announced = FetchWholeRelease(fetcher);
  EXPECT_EQ(announced.head_host, server.BaseUrl());
  EXPECT_EQ(announced.source, server.BaseUrl());
  // After a failure, the unreachable host must rank below the live one.
  EXPECT_EQ(fetcher.Chunks().Ranked().front(), &live);
}

TEST_F(ReleaseFetcherHttpsTest, TheGraceCutsOffAHostThatHoldsItsAnswer) {
  const TestRelease test = MakeTestRelease();
  testkit::ScriptedServer server;
  testkit::ScriptedServer holding;
  Serve(server, test.tree);
  // The holding server never answers head.json, so only the grace can end its request.
  holding.Route("/head.json", {.hold = true});
  HostClient& slow = Client(holding.BaseUrl(), holding.CaFile());
  HostClient& live = Client(server.BaseUrl(), server.CaFile());
  // The holding host races for the head only; content comes from the live host.
  ReleaseFetcher fetcher({&slow, &live}, {&live}, TestTrust(), timers_);
  fetcher.SetHeadGrace(200ms);
  const auto start = std::chrono::steady_clock::now();
  const HeadFromHost raced = fetcher.FetchHeadAsync(kTestEpoch, 0, {});
  EXPECT_EQ(raced.host, server.BaseUrl());
  // The bound is loose; a race that waited on the held answer would not end at all.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(ReleaseFetcherHttpsTest, TheGraceHoldsWhileAHostsLookupHangs) {
  const TestRelease test = MakeTestRelease();
  testkit::ScriptedServer server;
  Serve(server, test.tree);
  // The lookup of this host name is held, so its request blocks before any connection exists.
  HostClient& held_host =
      Client(std::string("https://") + testkit::HeldLookups::kHost + "/", server.CaFile());
  HostClient& live = Client(server.BaseUrl(), server.CaFile());
  ReleaseFetcher fetcher({&held_host, &live}, {&live}, TestTrust(), timers_);
  fetcher.SetHeadGrace(200ms);
  std::future<HeadFromHost> race;
  testkit::HeldLookups held;  // released before `race` waits in its destructor
  race = std::async(std::launch::async, [&] { return fetcher.FetchHeadAsync(kTestEpoch, 0, {}); });
  // Only guards against a hang: a race that waited for the lookup would never end.
  ASSERT_EQ(race.wait_for(120s), std::future_status::ready);
  // The hold was really hit: the race ended while the lookup was still blocked.
  EXPECT_EQ(held.Blocked(), 1u);
  EXPECT_EQ(race.get().host, server.BaseUrl());
}

TEST_F(ReleaseFetcherHttpsTest, NginxServesAReleaseTheFetcherVerifies) {
  // The test is skipped where nginx cannot be started.
  if (auto why = testkit::NginxServer::Unavailable()) GTEST_SKIP() << *why;
  TestRelease test = MakeTestRelease();
  // One chunk is tampered with (same size, one bit) on the first host only.
  const auto& [tampered, chunk] = *test.release.chunks.begin();
  std::string flipped = chunk.stored;
  // Flipping one bit in the middle keeps the size, so only the chunk's proof can catch it.
  flipped[flipped.size() / 2] ^= 1;
  testkit::HostTree bent = test.tree;
  bent.Override("chunks/" + tampered, flipped);
  TestFolder good_root, bent_root;
  test.tree.WriteTo(good_root.path());
  bent.WriteTo(bent_root.path());
  testkit::NginxServer good(good_root.path());
  testkit::NginxServer bad(bent_root.path());

  HostClient& bad_client = Client(bad.BaseUrl(), bad.CaFile());
  HostClient& good_client = Client(good.BaseUrl(), good.CaFile());
  // The bent host is the only head host and the first content host, so the head and manifest come
  // from it and the tampered chunk must come from the good host.
  ReleaseFetcher fetcher({&bad_client}, {&bad_client, &good_client}, TestTrust(), timers_);
  const AnnouncedRelease announced = FetchWholeRelease(fetcher);
  EXPECT_EQ(announced.head_host, bad.BaseUrl());
  EXPECT_EQ(announced.source, bad.BaseUrl());
  EXPECT_EQ(announced.release.sha256, test.release.sha256);

  // With only the bent host, the tampered chunk is refused as that host's bad bytes.
  ReleaseFetcher alone({&bad_client}, {&bad_client}, TestTrust(), timers_);
  const ChunkEntry& entry = announced.release.manifest.Chunks().at(tampered);
  try {
    alone.FetchChunkAsync(entry, {});
    FAIL() << "the tampered chunk was accepted";
  } catch (const RefusedException& e) {
    // rfind at position 0 tests that the message starts with the bent host's base URL.
    EXPECT_EQ(e.Message().rfind(bad.BaseUrl() + ": ", 0), 0u) << e.Message();
  }
}

}  // namespace
}  // namespace kova::updater
