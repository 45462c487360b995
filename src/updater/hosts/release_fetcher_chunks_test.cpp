/*
 * Drives ChunkFetcher against FakeHost instances on a ManualClock. FetchDrivingClock runs a fetch
 * on another thread and moves the clock one second whenever a timer is pending. This lets the
 * back-off schedule be read from each host's call times as seconds since start_. Decode refuses
 * only the bytes "bad", which makes a host serving them a bad-bytes host.
 */
#include "updater/hosts/release_fetcher_chunks.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "base/errors.h"
#include "testkit/net/fake_host.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes ChunkOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Refuses the bytes "bad", passes anything else through.
Bytes Decode(Bytes bytes) {
  if (bytes == ChunkOf("bad")) throw RefusedException("chunk hash mismatch");
  return bytes;
}

using testkit::FakeHost;

class ChunkFetcherTest : public ::testing::Test {
 protected:
  // Hosts are named h1, h2, … in the order they are added, matching their list index. Each lives
  // in a unique_ptr so its address stays fixed while the vector grows, since the fetcher keeps raw
  // pointers.
  FakeHost& AddHost() {
    hosts_.push_back(std::make_unique<FakeHost>(
        "https://h" + std::to_string(hosts_.size() + 1) + ".example/", clock_));
    return *hosts_.back();
  }
  // ChunkFetcher holds a mutex and so can be neither copied nor moved. Returning the prvalue works
  // because C++17 builds it directly in the caller.
  ChunkFetcher MakeFetcher() {
    std::vector<Host*> hosts;
    for (auto& h : hosts_) hosts.push_back(h.get());
    return ChunkFetcher(hosts, timers_);
  }
  // Runs the fetch on its own thread and moves the clock a second at a time whenever it waits.
  std::future<Bytes> FetchDrivingClock(ChunkFetcher& fetcher, std::string id,
                                       const CancelToken& token = CancelToken::None()) {
    // `id` is copied into the task. `fetcher` is captured by reference, which is safe because this
    // function does not return until the result is ready.
    auto result = std::async(std::launch::async, [&fetcher, id, token] {
      return fetcher.FetchChunkAsync(id, 3, Decode, token);
    });
    while (result.wait_for(0s) != std::future_status::ready) {
      // Every back-off wait is a whole number of seconds, so one-second steps land on each wake-up
      // exactly.
      if (timers_.WaitForPending(1, 20ms)) clock_.Advance(1s);
    }
    return result;
  }
  std::vector<double> SecondsOfCalls(const FakeHost& host) const {
    std::vector<double> out;
    for (const auto& call : host.Calls()) {
      out.push_back(std::chrono::duration<double>(call.at - start_).count());
    }
    return out;
  }

  ManualClock clock_;
  TimerService timers_{clock_};
  SteadyTime start_ = clock_.SteadyNow();
  std::vector<std::unique_ptr<FakeHost>> hosts_;
};

// Both hosts are always down, so every pass fails. The message lists only the last pass's two
// causes, and each host collects one strike per pass: 8.
TEST_F(ChunkFetcherTest, PassesFollowTheBackoffScheduleWithinTheBudget) {
  FakeHost& a = AddHost();
  FakeHost& b = AddHost();
  a.Answer(a.Down());
  b.Answer(b.Down());
  ChunkFetcher fetcher = MakeFetcher();
  auto result = FetchDrivingClock(fetcher, "c1");
  try {
    result.get();
    FAIL() << "fetched";
  } catch (const HostUnreachableException& e) {
    EXPECT_EQ(e.Message(),
              "https://h1.example/chunks/c1: cannot reach the host: down; "
              "https://h2.example/chunks/c1: cannot reach the host: down");
  }
  // The pass starts traced through the back-off loop: the doubling waits 1, 2, 4, 8 and 16, then
  // two waits capped at 30. After the pass at 91, a further 30 s would pass the 120 s budget.
  const std::vector<double> schedule = {0, 1, 3, 7, 15, 31, 61, 91};
  EXPECT_EQ(SecondsOfCalls(a), schedule);
  EXPECT_EQ(SecondsOfCalls(b), schedule);
  EXPECT_EQ(fetcher.Strikes(a), 8);
}

// Host a blocks inside its first fetch, so its rate reads 0 while b is still untried at infinity.
// The second fetch therefore goes to b first, and b is asked only for "c2".
TEST_F(ChunkFetcherTest, BusyUntriedHostIsRankedLast) {
  FakeHost& a = AddHost();
  FakeHost& b = AddHost();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  a.Answer([released](std::string_view, const CancelToken&) {
    released.wait();
    return ChunkOf("one");
  });
  b.Answer(FakeHost::Serve("two"));
  ChunkFetcher fetcher = MakeFetcher();
  auto first =
      std::async(std::launch::async, [&] { return fetcher.FetchChunkAsync("c1", 3, Decode, {}); });
  while (a.Calls().empty()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(fetcher.Rate(a), 0);
  EXPECT_EQ(fetcher.Rate(b), std::numeric_limits<double>::infinity());
  EXPECT_EQ(fetcher.FetchChunkAsync("c2", 3, Decode, {}), ChunkOf("two"));
  release.set_value();
  EXPECT_EQ(first.get(), ChunkOf("one"));
  ASSERT_EQ(b.Calls().size(), 1u);
  EXPECT_EQ(b.Calls()[0].path, "chunks/c2");
}

// In pass one, a serves bad bytes and b is down. In pass two, a is skipped and b serves. b's
// strike from pass one is cleared by that success. For "c2", b (0 strikes) ranks ahead of a (1
// strike); b's 404 is a refusal, so the loop moves on to a.
TEST_F(ChunkFetcherTest, HostWithBadBytesIsSkippedForThatChunkOnly) {
  FakeHost& a = AddHost();
  FakeHost& b = AddHost();
  a.Answer(FakeHost::Serve("bad"));
  b.Answer(b.Down());
  ChunkFetcher fetcher = MakeFetcher();
  auto result =
      std::async(std::launch::async, [&] { return fetcher.FetchChunkAsync("c1", 3, Decode, {}); });
  ASSERT_TRUE(timers_.WaitForPending(1));
  b.Answer(FakeHost::Serve("abc"));
  clock_.Advance(1s);
  EXPECT_EQ(result.get(), ChunkOf("abc"));
  EXPECT_EQ(a.Calls().size(), 1u);  // not asked again in the second pass
  EXPECT_EQ(fetcher.Strikes(a), 1);
  EXPECT_EQ(fetcher.Strikes(b), 0);  // a success clears the strikes

  // Another chunk: the struck host comes after the clean one, and is still asked.
  b.Answer(FakeHost::NotFound());
  a.Answer(FakeHost::Serve("xyz"));
  EXPECT_EQ(fetcher.Ranked(), (std::vector<Host*>{&b, &a}));
  EXPECT_EQ(fetcher.FetchChunkAsync("c2", 3, Decode, {}), ChunkOf("xyz"));
  EXPECT_EQ(a.Calls().back().path, "chunks/c2");
}

// With a zero budget, the check after the first pass gives 0 + 1 s > 0, so no wait happens. The
// cases cover the priority of the three families and the trimming of causes to the last four.
TEST_F(ChunkFetcherTest, GivingUpNamesTheRightFamilyAndCauses) {
  // One pass only: the next wait would already pass the budget.
  const struct {
    const char* name;
    std::vector<int> answers;  // 0 down, 1 not found, 2 bad bytes
    bool refused;
    std::string message;
  } kCases[] = {
      {"refusal beats unreachable",
       {1, 0},
       true,
       "https://h1.example/: chunks/c: HTTP 404 from the host"},
      {"bad bytes beat refusals", {1, 2}, true, "https://h2.example/: chunk hash mismatch"},
      {"four unreachable",
       {0, 0, 0, 0},
       false,
       "https://h1.example/chunks/c: cannot reach the host: down; "
       "https://h2.example/chunks/c: cannot reach the host: down; "
       "https://h3.example/chunks/c: cannot reach the host: down; "
       "https://h4.example/chunks/c: cannot reach the host: down"},
      {"five unreachable",
       {0, 0, 0, 0, 0},
       false,
       "https://h2.example/chunks/c: cannot reach the host: down; "
       "https://h3.example/chunks/c: cannot reach the host: down; "
       "https://h4.example/chunks/c: cannot reach the host: down; "
       "https://h5.example/chunks/c: cannot reach the host: down (5 attempts)"},
  };
  for (const auto& c : kCases) {
    hosts_.clear();
    for (int answer : c.answers) {
      FakeHost& h = AddHost();
      // 0 is down (unreachable), 1 is HTTP 404 (refusal), and 2 is bytes that Decode refuses.
      h.Answer(answer == 0   ? h.Down()
               : answer == 1 ? FakeHost::NotFound()
                             : FakeHost::Serve("bad"));
    }
    ChunkFetcher fetcher = MakeFetcher();
    fetcher.SetBudget(0s);
    try {
      fetcher.FetchChunkAsync("c", 3, Decode, {});
      ADD_FAILURE() << c.name;
    } catch (const RefusedException& e) {
      EXPECT_TRUE(c.refused) << c.name;
      EXPECT_EQ(e.Message(), c.message) << c.name;
    } catch (const HostUnreachableException& e) {
      EXPECT_FALSE(c.refused) << c.name;
      EXPECT_EQ(e.Message(), c.message) << c.name;
    }
  }
}

// Once every host is excluded for bad bytes, no pass can succeed. The fetch ends at once even
// though budget remains, and joins both causes in rank order.
TEST_F(ChunkFetcherTest, EveryHostWithBadBytesEndsWithoutWaiting) {
  AddHost().Answer(FakeHost::Serve("bad"));
  AddHost().Answer(FakeHost::Serve("bad"));
  ChunkFetcher fetcher = MakeFetcher();
  try {
    fetcher.FetchChunkAsync("c", 3, Decode, {});  // the clock never moves: no wait happens
    FAIL();
  } catch (const RefusedException& e) {
    EXPECT_EQ(e.Message(),
              "https://h1.example/: chunk hash mismatch; https://h2.example/: chunk hash mismatch");
  }
}

// Host a is down, so the fetch goes into its first back-off wait. A cancel during that wait ends
// it with OperationCancelled without the clock moving.
TEST_F(ChunkFetcherTest, CancelDuringTheBackoffEndsAtOnce) {
  FakeHost& a = AddHost();
  a.Answer(a.Down());
  ChunkFetcher fetcher = MakeFetcher();
  CancelSource source;
  auto result = std::async(std::launch::async,
                           [&] { return fetcher.FetchChunkAsync("c", 3, Decode, source.Token()); });
  ASSERT_TRUE(timers_.WaitForPending(1));
  source.Cancel();
  EXPECT_THROW(result.get(), OperationCancelled);
}

// a: the average of 2,000,000 and 1,000,000 bytes/s is 1,500,000. b: 1000 bytes over the 0.001 s
// floor is 1,000,000. a ranks first by rate until one strike puts it behind b.
TEST_F(ChunkFetcherTest, MeasuredRatesAndDefaults) {
  FakeHost& a = AddHost();
  FakeHost& b = AddHost();
  ChunkFetcher fetcher = MakeFetcher();
  EXPECT_EQ(fetcher.Rate(a), std::numeric_limits<double>::infinity());
  fetcher.Measure(a, 2'000'000, 1s);
  fetcher.Measure(a, 1'000'000, 1s);
  EXPECT_EQ(fetcher.Rate(a), 1'500'000);
  fetcher.Measure(b, 1'000, 0s);  // no measurable time counts as 0.001 s
  EXPECT_EQ(fetcher.Rate(b), 1'000'000);
  EXPECT_EQ(fetcher.Ranked(), (std::vector<Host*>{&a, &b}));
  fetcher.Strike(a);
  EXPECT_EQ(fetcher.Ranked(), (std::vector<Host*>{&b, &a}));

  EXPECT_EQ(ChunkFetcher::kDefaultBackoff, 1s);
  EXPECT_EQ(ChunkFetcher::kDefaultBudget, 120s);
  EXPECT_EQ(ChunkFetcher::kChunkCap, 26'214'400);
}

}  // namespace
}  // namespace kova::updater
