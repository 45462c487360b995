/*
 * Drives the start-time self-update preflight through its result paths using scripted parts: a
 * head check that either answers at once or blocks until cancelled, a FakeService for the check
 * and download, a counted start-time step, and a manual clock behind the watchdog's timer service.
 * Each test builds a preflight with Make and runs it with RunNow, or with RunDriven when a fake
 * blocks. It then compares the outcome, its message, the lines in the shared LauncherLog and how
 * often the step ran.
 */
#include "core/self_update_preflight.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "base/errors.h"
#include "base/path_text.h"
#include "testkit/net/fake_host.h"
#include "testkit/updater/test_folder.h"

namespace kova::core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using updater::StartDecision;
using updater::StartOutcome;

// Blocks until the token is cancelled, then throws as a cancelled host call does.
void WaitForCancel(const CancelToken& token) { testkit::FakeHost::Hold()("", token); }

// Both overloads go to the one `check` function, so a test scripts the check once whichever
// overload is called; the overload without progress passes a null Progress.
class FakeService final : public ISelfUpdateService {
 public:
  std::function<SelfUpdateCheck(const CancelToken&, const Progress&)> check;
  SelfUpdateCheck CheckAsync(const CancelToken& token) override { return check(token, nullptr); }
  SelfUpdateCheck CheckAsync(const CancelToken& token, Progress progress) override {
    return check(token, progress);
  }
};

class PreflightRunTest : public ::testing::Test {
 protected:
  // The timer service runs on the manual clock, so the watchdog only moves when a test advances
  // clock_.
  PreflightRunTest() : timers_(clock_), log_(folder_.path()) {}

  // The head check either answers at once with no head and "no host", or counts itself in waiting_
  // and blocks until cancelled; the start-time step counts each call in steps_ and returns step_.
  SelfUpdatePreflight Make(bool staged, bool installed,
                           std::optional<fs::path> pack = std::nullopt) {
    return SelfUpdatePreflight(
        staged,
        [this](const CancelToken& token) -> updater::HeadCheck {
          if (head_answers_) return updater::HeadCheck(std::nullopt, "no host", true);
          ++waiting_;
          WaitForCancel(token);
          return updater::HeadCheck(std::nullopt, std::nullopt, true);
        },
        [installed] { return installed; }, service_,
        [this]() -> std::optional<StartDecision> {
          ++steps_;
          return step_;
        },
        folder_.path() / "state", log_, pack, timers_);
  }

  PreflightResult RunNow(SelfUpdatePreflight& preflight) {
    return preflight.RunAsync([this](const PreflightProgress& p) { stages_.push_back(p.stage); },
                              {});
  }

  // Runs the preflight on a worker; once a fake blocks there, this thread moves the manual clock
  // one watchdog tick at a time, each once the watchdog has armed it, until the run ends.
  PreflightResult RunDriven(SelfUpdatePreflight& preflight) {
    // The loop first spins until a fake has blocked, so no tick comes before the run waits on
    // something. Each later pass advances 250 ms only when a timer is pending, so the 10.0 s head
    // wait takes forty ticks.
    auto result = std::async(std::launch::async, [&] { return RunNow(preflight); });
    while (waiting_ == 0) std::this_thread::yield();
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (timers_.WaitForPending(1, std::chrono::milliseconds(50))) {
        clock_.Advance(std::chrono::milliseconds(250));
      }
    }
    return result.get();
  }

  // Drops each line's first word, up to and including its first space; a line with no space stays
  // whole, since npos plus one wraps to zero.
  std::vector<std::string> Log() const {
    std::ifstream in(log_.Path(), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }

  updater::TestFolder folder_;
  ManualClock clock_;
  TimerService timers_;
  LauncherLog log_;
  FakeService service_;
  bool head_answers_ = true;
  std::optional<StartDecision> step_;
  int steps_ = 0;
  std::vector<int> stages_;
  std::atomic<int> waiting_{0};  // fakes blocked until the watchdog cuts
};

TEST_F(PreflightRunTest, NoHeadWithinTheHeadWaitIsCutByTheWatchdog) {
  head_answers_ = false;
  SelfUpdatePreflight preflight = Make(false, false);
  const PreflightResult result = RunDriven(preflight);
  EXPECT_EQ(result.outcome, PreflightOutcome::TimedOut);
  EXPECT_EQ(result.message, "no head within 10.0 s");
  EXPECT_THAT(Log(), ElementsAre("stage: self-update preflight start",
                                 "self-update: preflight watchdog: TimedOut after 10.0 s",
                                 "self-update: preflight TimedOut: no head within 10.0 s",
                                 "stage: self-update preflight end (TimedOut)"));
  // Once finished, the same result; the run happens once.
  EXPECT_EQ(preflight.RunAsync(nullptr, {}).outcome, PreflightOutcome::TimedOut);
}

TEST_F(PreflightRunTest, ADownloadThatStallsIsCut) {
  service_.check = [this](const CancelToken& token, const ISelfUpdateService::Progress& progress) {
    progress({1000, 1'000'000, 70'000});  // 70 KB at once, then nothing more
    ++waiting_;
    WaitForCancel(token);
    return SelfUpdateCheck{};
  };
  SelfUpdatePreflight preflight = Make(false, true);
  const PreflightResult result = RunDriven(preflight);
  EXPECT_EQ(result.outcome, PreflightOutcome::Stalled);
  // The log must also hold a 53-character watchdog line: the 50 characters of "self-update:
  // preflight watchdog: Stalled after 15." plus one decimal digit and " s".
  EXPECT_EQ(result.message, "the download was cut");
  // Plain matchers: the regular expressions of the test library differ between platforms.
  EXPECT_THAT(Log(),
              ::testing::Contains(::testing::AllOf(
                  ::testing::StartsWith("self-update: preflight watchdog: Stalled after 15."),
                  ::testing::EndsWith(" s"), ::testing::SizeIs(53))));
  // A stalled download ends the run before the start-time step is ever called.
  EXPECT_EQ(steps_, 0);
}

TEST_F(PreflightRunTest, OutcomesOfTheCheck) {
  struct Case {
    const char* name;
    SelfUpdateCheck check;
    std::optional<StartDecision> step;
    PreflightOutcome outcome;
    std::string message;
    int steps;
  };
  // Only the Staged cases reach the step; a Staged check whose step returns nothing ends as
  // Failed, and a refusal's message reads "from <source>: <reason>".
  const Case cases[] = {
      {"up to date",
       {SelfUpdateOutcome::UpToDate},
       std::nullopt,
       PreflightOutcome::UpToDate,
       "",
       0},
      {"refused",
       {SelfUpdateOutcome::Refused, std::nullopt, "https://cdn/", "bad signature"},
       std::nullopt,
       PreflightOutcome::Refused,
       "from https://cdn/: bad signature",
       0},
      {"unreachable",
       {SelfUpdateOutcome::Unreachable, std::nullopt, "", "no host answered"},
       std::nullopt,
       PreflightOutcome::Unreachable,
       "no host answered",
       0},
      {"staged and handed over",
       {SelfUpdateOutcome::Staged, std::nullopt, "https://cdn/", ""},
       StartDecision{StartOutcome::HandedOver, 45, "started 45", true},
       PreflightOutcome::HandedOver,
       "HandedOver started 45",
       1},
      {"staged, the step failed",
       {SelfUpdateOutcome::Staged, std::nullopt, "https://cdn/", ""},
       std::nullopt,
       PreflightOutcome::Failed,
       "the start-time step failed",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.check = [&c](const CancelToken&, const ISelfUpdateService::Progress&) {
      return c.check;
    };
    step_ = c.step;
    steps_ = 0;
    SelfUpdatePreflight preflight = Make(false, true, folder_.path() / "client.zip");
    const PreflightResult result = RunNow(preflight);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(steps_, c.steps);
    EXPECT_EQ(result.Exit(), c.outcome == PreflightOutcome::HandedOver);
  }
  // The log collects the lines of every case, each given a pack, so this only checks that some run
  // wrote the pack-not-used line.
  EXPECT_THAT(Log(), ::testing::Contains("pack: not used: the launcher restarted for its own "
                                         "update; start it again with the zip to use " +
                                         Utf8Of(folder_.path() / "client.zip")));
}

TEST_F(PreflightRunTest, AStagedLauncherIsAppliedEvenWhenTheHeadDoesNotAnswer) {
  head_answers_ = false;
  step_ = StartDecision{StartOutcome::SwapFailed, 45, "could not move"};
  // With a staged launcher the step runs although the head never answered; SwapFailed becomes
  // NotApplied, and the message joins the outcome name and the step's text.
  SelfUpdatePreflight preflight = Make(true, false);
  const PreflightResult result = RunDriven(preflight);
  EXPECT_EQ(result.outcome, PreflightOutcome::NotApplied);
  EXPECT_EQ(result.message, "SwapFailed could not move");
  EXPECT_THAT(Log(), ::testing::Contains("self-update: preflight apply: staged by an earlier "
                                         "session; the head did not answer in time"));
  // Stage 1, which the TLS test treats as the download, is never reported here.
  EXPECT_EQ(stages_, (std::vector<int>{0, 2}));
}

TEST_F(PreflightRunTest, ClosingTheWindowCancelsTheRun) {
  head_answers_ = false;
  CancelSource window;
  SelfUpdatePreflight preflight = Make(false, false);
  auto result =
      std::async(std::launch::async, [&] { return preflight.RunAsync(nullptr, window.Token()); });
  // A pending timer shows the watchdog is armed, so the cancel reaches a run that is waiting for
  // the head.
  ASSERT_TRUE(timers_.WaitForPending(1));
  window.Cancel();
  EXPECT_EQ(result.get().outcome, PreflightOutcome::Cancelled);
  EXPECT_EQ(preflight.Result()->message,
            "the updater window was closed while it asked for the head");
}

}  // namespace
}  // namespace kova::core
