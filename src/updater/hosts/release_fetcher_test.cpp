/*
 * Tests ReleaseFetcher against in-memory FakeHosts that run on a ManualClock, so grace periods and
 * delayed answers move only when a test advances the clock. A race probe set on the fetcher
 * records each answer the head race takes; tests release hosts one by one and wait on that record,
 * which fixes the order in which answers arrive. The fixture builds the fetcher lazily, so each
 * case can add and script its hosts first and reset the fetcher between cases. The cases cover the
 * head race, fetching and resolving manifests, chunk proofs with fallback to the next host, and
 * the constructor's checks.
 */
#include "updater/hosts/release_fetcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "base/errors.h"
#include "testkit/net/fake_host.h"
#include "testkit/release/head_builder.h"
#include "testkit/release/host_tree.h"
#include "testkit/release/release_builder.h"
#include "testkit/release/test_keys.h"
#include "testkit/updater/trust_test_support.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

using namespace std::chrono_literals;
using testkit::FakeHost;
using testkit::kTestEpoch;
using Bytes = std::vector<std::uint8_t>;

// Builds a format 2 head issued at `issued`; a stream of nullopt means the first stream.
std::string HeadBytes(std::int64_t issued, std::optional<std::string> stream = std::nullopt,
                      testkit::ReleaseRefSpec manifest = {}) {
  testkit::HeadSpec spec;
  spec.format = 2;
  spec.issued = issued;
  spec.stream = std::move(stream);
  spec.manifest = std::move(manifest);
  return testkit::BuildHead(spec);
}

// The family and message a call ended with ("" when it succeeded).
template <class Fn>
std::pair<std::string, std::string> Failure(Fn&& fn) {
  // Only Exception and its subtypes are caught; any other throw escapes and fails the test.
  try {
    fn();
    return {"", ""};
  } catch (const Exception& e) {
    return {std::string(e.TypeName()), e.Message()};
  }
}

class ReleaseFetcherTest : public ::testing::Test {
 protected:
  FakeHost& AddHeadHost() {
    // Hosts are named by position, h1, h2 and so on, which the expected messages rely on.
    return Add(head_hosts_, "https://h" + std::to_string(head_hosts_.size() + 1) + ".example/");
  }
  FakeHost& AddContentHost() {
    return Add(content_hosts_,
               "https://c" + std::to_string(content_hosts_.size() + 1) + ".example/");
  }
  ReleaseFetcher& Fetcher() {
    // Built on first use, so every host added before this call is part of the fetcher.
    if (!fetcher_) {
      // The constructor refuses an empty host list, so head-only tests get a silent content host.
      if (content_hosts_.empty()) AddContentHost();
      fetcher_ = std::make_unique<ReleaseFetcher>(Raw(head_hosts_), Raw(content_hosts_),
                                                  TestTrust(), timers_);
      fetcher_->SetRaceProbe([this](const std::string& host) {
        // The probe runs on the race's thread, so taken_ is guarded and waiters are woken.
        std::lock_guard lock(mu_);
        taken_.push_back(host);
        cv_.notify_all();
      });
    }
    return *fetcher_;
  }

  // Serves a signed head; `wrap` decides when and how "head.json" answers.
  static void ServeHead(FakeHost& host, const std::string& head,
                        const std::function<FakeHost::Script(FakeHost::Script)>& wrap = {}) {
    FakeHost::Script serve = FakeHost::Serve(head);
    host.Route("head.json", wrap ? wrap(std::move(serve)) : std::move(serve));
    // The signature is served at once; only head.json is delayed or gated through `wrap`.
    host.Route("head.sig", FakeHost::Serve(testkit::SignHead(head)));
  }

  // FetchHeadAsync blocks, so it runs on another thread while the test drives hosts and clock. The
  // token is copied, but the fetcher is captured by reference, so fetcher_ must outlive the
  // future.
  std::future<HeadFromHost> Race(const CancelToken& token = CancelToken::None()) {
    ReleaseFetcher& fetcher = Fetcher();
    return std::async(std::launch::async,
                      [&fetcher, token] { return fetcher.FetchHeadAsync(kTestEpoch, 0, token); });
  }
  // Waits until the race has taken `n` answers.
  void WaitTaken(std::size_t n) {
    std::unique_lock lock(mu_);
    // A real-time bound; a failed ASSERT only leaves this helper.
    ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return taken_.size() >= n; }));
  }

  ManualClock clock_;
  // Timers run on the manual clock, so they fire only when the test advances it.
  TimerService timers_{clock_};
  std::vector<std::unique_ptr<FakeHost>> head_hosts_;
  std::vector<std::unique_ptr<FakeHost>> content_hosts_;
  std::unique_ptr<ReleaseFetcher> fetcher_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> taken_;

 private:
  FakeHost& Add(std::vector<std::unique_ptr<FakeHost>>& list, std::string base) {
    list.push_back(std::make_unique<FakeHost>(std::move(base), clock_));
    return *list.back();
  }
  // Non-owning pointers for the fetcher; the fixture's lists keep owning the hosts.
  static std::vector<Host*> Raw(const std::vector<std::unique_ptr<FakeHost>>& list) {
    std::vector<Host*> out;
    for (const auto& h : list) out.push_back(h.get());
    return out;
  }
};

// Third case: heads issued 20, 10 and 20 seconds before the epoch, arriving in the order 0, 2, 1;
// host 2 ties host 0 and does not replace it, then host 1's fresher head wins.
TEST_F(ReleaseFetcherTest, TheFreshestHeadWinsAndAmongEqualsTheFirstToArrive) {
  const struct {
    const char* name;
    std::vector<std::int64_t> issued;  // per head host, seconds before the epoch
    std::vector<std::size_t> order;    // in which the hosts answer
    std::size_t winner;
  } kCases[] = {
      {"equal heads, first host first", {10, 10}, {0, 1}, 0},
      {"equal heads, second host first", {10, 10}, {1, 0}, 1},
      {"a fresher head replaces an earlier one", {20, 10, 20}, {0, 2, 1}, 1},
      {"a staler head is dropped", {10, 20}, {0, 1}, 0},
  };
  for (const auto& c : kCases) {
    head_hosts_.clear();
    // The fetcher holds pointers to the cleared hosts, so it is rebuilt for each case.
    fetcher_.reset();
    taken_.clear();
    std::vector<std::promise<void>> gates(c.issued.size());
    for (std::size_t i = 0; i < c.issued.size(); ++i) {
      ServeHead(AddHeadHost(), HeadBytes(kTestEpoch - c.issued[i]), [&](FakeHost::Script serve) {
        // Each host answers only after its promise is set; the shared future lets the script wait
        // on it.
        return FakeHost::When(gates[i].get_future().share(), std::move(serve));
      });
    }
    auto race = Race();
    for (std::size_t k = 0; k < c.order.size(); ++k) {
      gates[c.order[k]].set_value();
      // Waiting for the probe before opening the next gate makes the arrival order exactly
      // c.order.
      WaitTaken(k + 1);
    }
    const HeadFromHost got = race.get();
    EXPECT_EQ(got.host, head_hosts_[c.winner]->BaseUrl()) << c.name;
    EXPECT_EQ(got.head.Issued(), kTestEpoch - c.issued[c.winner]) << c.name;
  }
}

// Trace with the 10s default grace: h1's head at 0s arms the grace to 10s, h2 answers at 6s and
// re-arms it to 16s, so the holding h3 is cancelled at 16s and h2's fresher head wins.
TEST_F(ReleaseFetcherTest, EveryHeadRestartsTheGraceAndASilentHostIsOutwaited) {
  ServeHead(AddHeadHost(), HeadBytes(kTestEpoch - 20));
  ServeHead(AddHeadHost(), HeadBytes(kTestEpoch - 10), [&](FakeHost::Script serve) {
    return FakeHost::After(timers_, 6s, std::move(serve));
  });
  std::promise<SteadyTime> outwaited;
  // Records when the held request was cancelled and rethrows, so the race still sees
  // OperationCancelled.
  AddHeadHost().Answer([&](std::string_view path, const CancelToken& token) -> Bytes {
    try {
      return FakeHost::Hold()(path, token);
    } catch (const OperationCancelled&) {
      outwaited.set_value(clock_.SteadyNow());
      throw;
    }
  });
  const SteadyTime start = clock_.SteadyNow();
  auto race = Race();
  WaitTaken(1);
  // Both timers must be registered before the clock moves, or advancing could pass them by.
  ASSERT_TRUE(timers_.WaitForPending(2));  // the second host's delay and the grace
  clock_.Advance(6s);
  WaitTaken(2);
  // At 11s the first grace would have fired; it must not, because h2's head restarted it.
  clock_.Advance(5s);  // past the first grace, within the second
  clock_.Advance(5s);
  const HeadFromHost got = race.get();
  EXPECT_EQ(got.host, "https://h2.example/");
  EXPECT_EQ(outwaited.get_future().get() - start, 16s);
  EXPECT_EQ(ReleaseFetcher::kDefaultHeadGrace, 10s);
}

// A host with no routes answers 404, so it counts as a refusal, and the expected messages show the
// refusal reported ahead of the unreachable host.
TEST_F(ReleaseFetcherTest, WithoutAHeadRefusalsWinOverUnreachableHosts) {
  enum Answer { kDown, kNotFound, kOtherStream };
  const struct {
    const char* name;
    std::vector<Answer> answers;
    std::string type;
    std::string message;
  } kCases[] = {
      {"refused and unreachable",
       {kDown, kNotFound},
       "RefusedException",
       "head: https://h2.example/: head.json: HTTP 404 from the host"},
      {"unreachable",
       {kDown},
       "HostUnreachableException",
       "head: https://h1.example/: https://h1.example/head.json: cannot reach the host: down"},
      {"another stream's head",
       {kOtherStream},
       "RefusedException",
       "head: https://h1.example/: head: it is the head of stream beta, not of the first "
       "stream"},
  };
  for (const auto& c : kCases) {
    head_hosts_.clear();
    fetcher_.reset();
    for (Answer answer : c.answers) {
      FakeHost& host = AddHeadHost();
      if (answer == kDown) host.Answer(host.Down());
      // The head is signed but names stream beta while the fetcher keeps the first stream.
      if (answer == kOtherStream) ServeHead(host, HeadBytes(kTestEpoch, "beta"));
    }
    EXPECT_EQ(Failure([&] { Race().get(); }), std::make_pair(c.type, c.message)) << c.name;
  }
}

// h1's head is fresher but of the wrong stream; as a refusal it starts no grace, so the race waits
// the 1s for h2.
TEST_F(ReleaseFetcherTest, AnotherStreamsHeadDoesNotEndTheRace) {
  ServeHead(AddHeadHost(), HeadBytes(kTestEpoch));  // the first stream's
  ServeHead(AddHeadHost(), HeadBytes(kTestEpoch - 5, "beta"), [&](FakeHost::Script serve) {
    return FakeHost::After(timers_, 1s, std::move(serve));
  });
  // Must run before Race, which reuses the fetcher already built here.
  Fetcher().SetStream("beta");
  auto race = Race();
  WaitTaken(1);
  ASSERT_TRUE(timers_.WaitForPending(1));
  clock_.Advance(1s);
  const HeadFromHost got = race.get();
  EXPECT_EQ(got.host, "https://h2.example/");
  EXPECT_EQ(got.head.Stream(), "beta");
}

// Both hosts hold forever; only the caller's cancel ends the race, and it throws even with no
// failure recorded.
TEST_F(ReleaseFetcherTest, CallersCancelEndsTheRace) {
  AddHeadHost().Answer(FakeHost::Hold());
  AddHeadHost().Answer(FakeHost::Hold());
  CancelSource source;
  auto race = Race(source.Token());
  source.Cancel();
  EXPECT_THROW(race.get(), OperationCancelled);
}

// Manifests: one release of version 3 announced by a head, served by two content hosts.
class ManifestFetchTest : public ReleaseFetcherTest {
 protected:
  // One release of version 3 with a single 10,000-byte file; the head host has no routes, and two
  // content hosts serve the whole tree.
  void SetUp() override {
    testkit::ManifestSpec spec;
    spec.version = 3;
    std::string exe(10'000, ' ');
    for (std::size_t i = 0; i < exe.size(); ++i) exe[i] = static_cast<char>('a' + i % 26);
    spec.files = {{"system/l2.exe", exe}};
    release_ = testkit::BuildRelease(spec);
    tree_.AddRelease(release_);
    AddHeadHost();
    for (int i = 0; i < 2; ++i) AddContentHost().ServeTree(tree_);
  }
  std::string Json() const { return "manifests/" + release_.sha256 + ".json"; }
  std::string Sig() const { return "manifests/" + release_.sha256 + ".sig"; }
  // A head naming the release, with the version it announces.
  Head AnnouncingHead(std::int64_t version) const {
    testkit::ReleaseRefSpec ref = release_.Ref();
    ref.version = version;
    const std::string bytes = HeadBytes(kTestEpoch, std::nullopt, ref);
    return KovaHead::Verify(bytes, testkit::SignHead(bytes), TestTrust().StatusKeys(),
                            kTestEpoch, 0);
  }
  SignedRelease Signed() const {
    return SignedRelease::Verify(release_.manifest, release_.signature, TestTrust().ReleaseKeys());
  }
  // Announces version 3 against a last signed version of 2 unless a case passes another.
  FetchedRelease Fetch(std::int64_t last = 2) {
    return Fetcher().FetchManifestAsync(release_.sha256,
                                        static_cast<std::int64_t>(release_.manifest.size()), 3,
                                        last, {});
  }

  testkit::BuiltRelease release_;
  testkit::HostTree tree_;
};

TEST_F(ManifestFetchTest, WrongBytesOnTheFirstHostAreTakenFromTheSecond) {
  // One extra space changes the bytes, so the first host's manifest is refused and the second
  // serves it.
  content_hosts_[0]->Route(Json(), FakeHost::Serve(release_.manifest + " "));
  const AnnouncedRelease a = Fetcher().ResolveAsync(AnnouncingHead(3), "https://h1.example/",
                                                    nullptr, 2, {});
  EXPECT_EQ(a.source, "https://c2.example/");
  EXPECT_EQ(a.head_host, "https://h1.example/");
  EXPECT_FALSE(a.already_installed);
  EXPECT_EQ(a.release.sha256, release_.sha256);
  EXPECT_EQ(a.release.bytes, release_.manifest);
  EXPECT_EQ(a.release.key_ids, std::vector<std::string>{testkit::TestKey::Release().KeyId()});
  EXPECT_EQ(a.release.manifest.Version(), 3);
  // The expected size given to the host is the manifest's byte size from the request.
  EXPECT_EQ(content_hosts_[1]->Calls()[0].expected,
            static_cast<std::int64_t>(release_.manifest.size()));
}

TEST_F(ManifestFetchTest, FailuresOfTheHosts) {
  const std::string head_sig = testkit::SignHead(HeadBytes(kTestEpoch));
  const struct {
    const char* name;
    std::function<void()> bend;
    std::int64_t last;
    std::string type;
    std::string message;
    std::size_t second_host_calls;
  } kCases[] = {
      {"both unreachable",
       [&] {
         // Both failures are joined with "; " in host order in the expected message.
         for (auto& h : content_hosts_) h->Route(Json(), h->Down());
       },
       2, "HostUnreachableException",
       "https://c1.example/" + Json() + ": cannot reach the host: down; https://c2.example/" +
           Json() + ": cannot reach the host: down",
       1},
      {"a foreign signature, then unreachable",
       [&] {
         // A head's signature served as the manifest's fails on its content type; the expected
         // message shows this refusal reported over the second host's being down.
         content_hosts_[0]->Route(Sig(), FakeHost::Serve(head_sig));
         content_hosts_[1]->Route(Json(), content_hosts_[1]->Down());
       },
       2, "RefusedException",
       "https://c1.example/: " + Sig() +
           ": signature is for 'application/vnd.kova.head+json', not "
           "'application/vnd.kova.client-manifest+json'",
       1},
      {"a version step refused stops at the first host", [] {}, 3,
       "RefusedException",
       "manifest: version 3 is not newer than the last signed release 3 (rollback or replay)", 0},
  };
  for (const auto& c : kCases) {
    content_hosts_.clear();
    fetcher_.reset();
    for (int i = 0; i < 2; ++i) AddContentHost().ServeTree(tree_);
    c.bend();
    EXPECT_EQ(Failure([&] { Fetch(c.last); }), std::make_pair(c.type, c.message)) << c.name;
    EXPECT_EQ(content_hosts_[1]->Calls().size(), c.second_host_calls) << c.name;
  }
}

TEST_F(ManifestFetchTest, AManifestRefusedByItsContentEndsTheFetchAtOnce) {
  testkit::ManifestSpec spec;
  spec.version = 3;
  // The manifest is bent to format 2, which the manifest check refuses.
  spec.edit = [](testkit::TkJson::Object& doc) { doc["format"] = 2; };
  const testkit::BuiltRelease unreadable = testkit::BuildRelease(spec);
  spec.edit = {};
  spec.stream = "beta";
  const testkit::BuiltRelease other_stream = testkit::BuildRelease(spec);
  const struct {
    const testkit::BuiltRelease* release;
    std::int64_t announced;
    std::string message;
  } kCases[] = {
      {&release_, 4, "manifest is version 3, the head says 4"},
      {&unreadable, 3, "manifests/" + unreadable.sha256 + ".json: format is not 1"},
      {&other_stream, 3,
       "manifest: it is a release of stream beta, not of the first stream"},
  };
  for (const auto& c : kCases) {
    content_hosts_.clear();
    fetcher_.reset();
    testkit::HostTree tree;
    tree.AddRelease(*c.release);
    for (int i = 0; i < 2; ++i) AddContentHost().ServeTree(tree);
    auto failure = Failure([&] {
      Fetcher().FetchManifestAsync(c.release->sha256,
                                   static_cast<std::int64_t>(c.release->manifest.size()),
                                   c.announced, 2, {});
    });
    // A plain refusal: only a pre-installed release's checks answer the manifest's own type.
    EXPECT_EQ(failure, std::make_pair(std::string("RefusedException"), c.message));
    // A refusal of the manifest's content stops the fetch; the second host is never tried.
    EXPECT_TRUE(content_hosts_[1]->Calls().empty()) << c.message;
  }
}

TEST_F(ManifestFetchTest, ResolveTakesAnInstalledOrPreInstalledReleaseWithoutAsking) {
  const SignedRelease mine = Signed();
  // Installed: even when its version is not above last.
  AnnouncedRelease a = Fetcher().ResolveAsync(AnnouncingHead(3), "h", &mine, 5, {});
  EXPECT_EQ(a.source, "installed");
  EXPECT_TRUE(a.already_installed);
  // Pre-installed.
  a = Fetcher().ResolveAsync(AnnouncingHead(3), "h", nullptr, 2, {}, &mine);
  EXPECT_EQ(a.source, "pre-installed");
  EXPECT_FALSE(a.already_installed);
  EXPECT_EQ(a.release.sha256, release_.sha256);
  for (const auto& host : content_hosts_) EXPECT_TRUE(host->Calls().empty());

  const struct {
    const char* name;
    const SignedRelease* installed;
    const SignedRelease* pre_installed;
    std::int64_t announced;
    std::int64_t last;
    std::string type;
    std::string message;
  } kCases[] = {
      {"installed re-announced as another version", &mine, nullptr, 4, 2, "RefusedException",
       "manifest is version 3, the head says 4"},
      {"head's version not a step from last", nullptr, nullptr, 3, 3, "RefusedException",
       "manifest: version 3 is not newer than the last signed release 3 (rollback or replay)"},
      {"pre-installed with another version", nullptr, &mine, 4, 2, "ManifestRefusedException",
       "manifest is version 3, the head says 4"},
  };
  // A pre-installed release whose version differs raises ManifestRefusedException; the same case
  // for an installed release raises a plain RefusedException.
  for (const auto& c : kCases) {
    EXPECT_EQ(Failure([&] {
                Fetcher().ResolveAsync(AnnouncingHead(c.announced), "h", c.installed, c.last, {},
                                       c.pre_installed);
              }),
              std::make_pair(std::string(c.type), c.message))
        << c.name;
  }
  for (const auto& host : content_hosts_) EXPECT_TRUE(host->Calls().empty());
}

TEST_F(ManifestFetchTest, NextRelease) {
  // A reference to the release by hash, size and version 3.
  const ReleaseRef next{release_.sha256, static_cast<std::int64_t>(release_.manifest.size()), 3};
  const FetchedRelease got = Fetcher().FetchNextAsync(next, 2, {});
  EXPECT_EQ(got.host, "https://c1.example/");
  EXPECT_EQ(got.release.sha256, release_.sha256);
  // The version step is checked against last as well, and its message carries the "next manifest:
  // " prefix.
  EXPECT_EQ(Failure([&] { Fetcher().FetchNextAsync(next, 3, {}); }),
            std::make_pair(std::string("RefusedException"),
                           std::string("next manifest: version 3 is not newer than the last "
                                       "signed release 3 (rollback or replay)")));
}

TEST_F(ManifestFetchTest, ChunksAreProvedAndDecodedByTheCodec) {
  const SignedRelease signed_release = Signed();
  const Manifest& manifest = signed_release.manifest;
  const FileEntry& file = manifest.Files().front();
  ASSERT_GE(file.chunks.size(), 2u);
  // The first host serves the second chunk's bytes for the first: the codec refuses them.
  const ChunkEntry& first = manifest.Chunks().at(file.chunks[0]);
  // The first host serves the second chunk's stored bytes under the first chunk's id, so the codec
  // refuses them.
  content_hosts_[0]->Route("chunks/" + first.id,
                           FakeHost::Serve(release_.chunks.at(file.chunks[1]).stored));
  std::string rebuilt;
  for (const std::string& id : file.chunks) {
    const Bytes raw = Fetcher().FetchChunkAsync(manifest.Chunks().at(id), {});
    rebuilt.append(raw.begin(), raw.end());
  }
  EXPECT_EQ(rebuilt, release_.files.front().content);
  // The refused chunk is asked of the second host exactly once, and the first host takes one
  // strike.
  EXPECT_EQ(content_hosts_[1]->CallsTo("chunks/" + first.id), 1u);
  EXPECT_EQ(Fetcher().Chunks().Strikes(*content_hosts_[0]), 1);
}

TEST(ReleaseFetcherBasics, NeedsHostsAndNamesStreams) {
  ManualClock clock;
  TimerService timers(clock);
  FakeHost host("https://h.example/", clock);
  // The pairs are (0 head, 1 content) and (1 head, 0 content); each empty list alone must be
  // refused.
  for (auto [heads, contents] : {std::pair<int, int>{0, 1}, {1, 0}}) {
    EXPECT_EQ(Failure([&] {
                ReleaseFetcher(std::vector<Host*>(heads, &host),
                               std::vector<Host*>(contents, &host), TestTrust(), timers);
              }),
              std::make_pair(std::string("ArgumentException"),
                             std::string("at least one head host and one content host")));
  }
  EXPECT_EQ(ReleaseFetcher::StreamName(std::nullopt), "the first stream");
  EXPECT_EQ(ReleaseFetcher::StreamName("beta"), "stream beta");
}

}  // namespace
}  // namespace kova::updater
