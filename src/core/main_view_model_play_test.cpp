/*
 * Tests the play flow of MainViewModel: the file guard, the quick update check and the game start
 * that follow Play, then how each way a running game ends sets the phase, the status, the window
 * calls and the exit flag. Table tests build a fresh PlayFixture for each row, and the PlayTest
 * fixture drives the single cases. Time comes from a manual clock, so the head poll, the kill
 * switch and its retry run only when a test advances the clock and pumps queued work. The
 * branding, presence, watch and self-update tasks are awaited through their task handles or
 * RunUntil.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "testkit/core/main_view_model_play_test_support.h"
#include "gate/refusals.h"
#include "testkit/release/head_builder.h"

namespace kova::core {
namespace {

using game::GameEndKind;
using game::GameKillReason;
using test_support::FakeGame;
using test_support::PlayFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Reads one member of the English text table through its pointer-to-member key, so expectations
// follow the table's wording instead of copying it.
std::string English(texts::TextKey key) { return std::string(Texts::English().*key); }

// Builds a head with the kill flag set, issued 60 after kTestEpoch, and passes it through
// KovaHead::Parse, the same parser a polled head goes through.
updater::Head KilledHead() {
  testkit::HeadSpec wanted;
  wanted.kill = true;
  wanted.issued = testkit::kTestEpoch + 60;
  return updater::KovaHead::Parse(testkit::BuildHead(wanted));
}

// Gives the PlayFixture members to TEST_F bodies; the table tests instead build their own
// PlayFixture for each row.
class PlayTest : public PlayFixture, public ::testing::Test {
 protected:
  // One head poll: the five minutes pass and the poll's work runs.
  void PollOnce(std::function<bool()> done) {
    // Advancing by exactly kHeadPoll releases the poll's wait, and RunUntil then pumps queued work
    // until done returns true.
    clock_.Advance(MainViewModel::kHeadPoll);
    RunUntil(std::move(done));
  }
};

// Everything before the game runs: the guard, the quick check and the start, each way it can end.
TEST(PlayFlowTest, PlayOutcomes) {
  // arrange sets up the fakes before Play. play_message and status are computed from the fixture
  // because WithLogText includes the log path. checks and starts are the expected counts of update
  // runs and start calls, and log is a substring the log must contain.
  struct Row {
    const char* name;
    std::function<void(PlayFixture&)> arrange;
    std::function<std::string(PlayFixture&)> play_message;
    LauncherPhase phase;
    int checks;
    int starts;
    const char* log;
  };
  // A guard refusal stops before the check (0 checks, 0 starts), a killed check stops before the
  // start, and a refused or throwing start still counts one start call.
  const std::vector<Row> rows = {
      {"run marker blocks",
       [](PlayFixture& t) {
         // marker_blocked is what makes this row show RUN_MARKER_STUCK; the next row blocks
         // without it and shows OPTIONS_UNCHECKABLE. Both stay in Starting.
         t.guard_->result.blocked = true;
         t.guard_->result.marker_blocked = true;
         t.guard_->result.problem = "system/Running.ini: a folder, not the game's own file";
       },
       [](PlayFixture&) { return English(&Texts::RUN_MARKER_STUCK); }, LauncherPhase::Starting, 0,
       0, "player files: system/Running.ini: a folder, not the game's own file"},
      {"Option.ini blocks",
       [](PlayFixture& t) {
         t.guard_->result.blocked = true;
         t.guard_->result.problem = "system/Option.ini: larger than 64 KiB";
       },
       [](PlayFixture&) { return English(&Texts::OPTIONS_UNCHECKABLE); }, LauncherPhase::Starting,
       0, 0, "player files: system/Option.ini: larger than 64 KiB"},
      {"the guard fails", [](PlayFixture& t) { t.guard_->fail = true; },
       [](PlayFixture&) { return English(&Texts::OPTIONS_UNCHECKABLE); }, LauncherPhase::Starting,
       0, 0, "player files: the guard failed: IOException: the folder cannot be listed"},
      {"the check finds the head killed",
       [](PlayFixture& t) {
         // A killed outcome with no release leaves the play message empty and moves to Killed; the
         // status then comes from the phase, not from a message.
         t.updates_->result.Outcome = updater::UpdateOutcome::Killed;
         t.updates_->result.Release.reset();
       },
       [](PlayFixture&) { return std::string(); }, LauncherPhase::Killed, 1, 0, "stage: play"},
      {"the check passes without a release",
       [](PlayFixture& t) { t.updates_->result.Release.reset(); },
       [](PlayFixture& t) { return t.WithLogText(&Texts::START_FAILED); }, LauncherPhase::Ready, 1,
       0, "game start refused: the check passed without a verified release to start from"},
      {"the start is refused",
       [](PlayFixture& t) { t.starter_->refusal = texts::Sentence::Of(&Texts::RELEASE_MISMATCH); },
       [](PlayFixture&) { return English(&Texts::RELEASE_MISMATCH); }, LauncherPhase::Ready, 1, 1,
       "stage: play"},
      {"the start throws", [](PlayFixture& t) { t.starter_->fail = true; },
       [](PlayFixture& t) { return t.WithLogText(&Texts::START_FAILED); }, LauncherPhase::Ready, 1,
       1, "game start failed: InvalidOperationException: the pipe could not be created"},
      {"the game starts", [](PlayFixture&) {}, [](PlayFixture&) { return std::string(); },
       LauncherPhase::Launching, 1, 1, "stage: play"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new fixture per row keeps the fakes' counters and the log from carrying over between rows.
    PlayFixture t;
    row.arrange(t);
    t.Play();
    EXPECT_EQ(t.model_->PlayMessage(), row.play_message(t));
    EXPECT_EQ(t.model_->Phase(), row.phase);
    EXPECT_EQ(t.updates_->runs, row.checks);
    EXPECT_EQ(t.starter_->Calls().size(), static_cast<std::size_t>(row.starts));
    EXPECT_THAT(t.LogText(), HasSubstr(row.log));
    // A refused or failed start shows the check's status again, never the start's.
    if (row.starts == 1 && row.phase == LauncherPhase::Ready) {
      // Only the refused and throwing start rows have one start and end in Ready.
      EXPECT_EQ(t.Status(), English(&Texts::UP_TO_DATE));
    }
    // A running game is held only in the row that reaches Launching.
    EXPECT_EQ(t.model_->RunningGame() != nullptr, row.phase == LauncherPhase::Launching);
  }
}

// The start call joins the client folder, the account, the world's display name and a further
// value with bars. The expected call names Aster, the first of the two listed worlds, and the
// presence name matches it.
TEST_F(PlayTest, StartGetsTheFolderAccountWindowAndChosenWorld) {
  updates_->result.Worlds = WorldsOf({{"aster", "Aster", 1}, {"brine", "Brine", 2}});
  Play();
  EXPECT_THAT(starter_->Calls(), ElementsAre(settings_.ClientFolder() + "|hero1|Aster|77"));
  EXPECT_EQ(model_->PresenceName(), "Aster");
  EXPECT_EQ(Status(), English(&Texts::GAME_STARTING));
  EXPECT_TRUE(model_->IsGameActive());
  // Play cannot execute while the game is active.
  EXPECT_FALSE(model_->PlayCommand().CanExecute());

  // Play again while the game starts does nothing.
  Task<void> again = model_->PlayAsync();
  // The second PlayAsync completes without a second start call or a second guard run.
  RunUntil([&] { return again.IsDone(); });
  EXPECT_EQ(starter_->Calls().size(), 1u);
  EXPECT_EQ(guard_->runs, 1);
}

// Each guard correction gets its own log line, and the option changes are joined with "; ".
TEST_F(PlayTest, GuardCorrectionsAreLoggedAndOptionResetsNoticed) {
  guard_->result.marker_removed = true;
  guard_->result.option_changes = {"Width 99999 -> 1280", "Gamma 9 -> 1"};
  guard_->result.shader_reset = true;
  Play();
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr("player files: Running.ini (the game's run marker, left by a crash) "
                             "was deleted before the start"));
  EXPECT_THAT(log,
              HasSubstr("player files: Option.ini corrected: Width 99999 -> 1280; Gamma 9 -> 1"));
  EXPECT_THAT(log, HasSubstr("player files: L2CompiledShader.bin was reset to the empty form the "
                             "client ships"));
  // The shader reset is worded as the client's shipped empty form, never as a retail default.
  EXPECT_THAT(log, Not(HasSubstr("retail default")));
  // Of the three corrections, exactly one notice is added: OPTIONS_RESET. The start still goes
  // ahead.
  ASSERT_EQ(model_->Notices().size(), 1u);
  EXPECT_EQ(model_->Notices()[0], English(&Texts::OPTIONS_RESET));
  EXPECT_EQ(starter_->Calls().size(), 1u);
}

// The end of a game that connected, and of one that never did, as the window shows it.
TEST(PlayFlowTest, GameEndTable) {
  // A gate refusal end needs a refusal value, because its expected status is built from that end
  // by RefusalSentences.
  game::GameEnd gate_refused =
      FakeGame::EndOf(GameEndKind::KilledByMessage, GameKillReason::GateRefused);
  gate_refused.refusal = gate::TicketRefusal::DeviceBanned;
  game::GameEnd not_connected = FakeGame::EndOf(GameEndKind::Natural);
  // A natural end with kGameNotConnectedExit1 as its exit code is expected to read as a game that
  // never connected, the same as an end before the handshake.
  not_connected.exit_code = gate::kGameNotConnectedExit1;
  struct Row {
    const char* name;
    // connect picks PlayConnected, which reaches the handshake, over Play alone.
    bool connect;
    game::GameEnd end;
    std::function<std::string(PlayFixture&)> status;
    LauncherPhase phase;
  };
  const std::vector<Row> rows = {
      {"tamper", true, FakeGame::EndOf(GameEndKind::Terminated, GameKillReason::Tamper),
       [](PlayFixture&) { return English(&Texts::FILE_CHANGED_DURING_START); },
       LauncherPhase::Ready},
      {"Option.ini", true, FakeGame::EndOf(GameEndKind::KilledByMessage, GameKillReason::OptionIni),
       [](PlayFixture&) { return English(&Texts::OPTIONS_CHANGED_WHILE_PLAYING); },
       LauncherPhase::Ready},
      {"gate refused", true, gate_refused,
       [gate_refused](PlayFixture&) {
         // Builds the refusal sentence for this end and renders it with the English table.
         return gate::RefusalSentences::For(gate_refused)(Texts::English());
       },
       LauncherPhase::Ready},
      {"killed by message", true, FakeGame::EndOf(GameEndKind::KilledByMessage),
       [](PlayFixture&) { return std::string(); }, LauncherPhase::Killed},
      {"terminated", true, FakeGame::EndOf(GameEndKind::Terminated),
       [](PlayFixture&) { return std::string(); }, LauncherPhase::Killed},
      {"said it never connected", true, not_connected,
       [](PlayFixture& t) { return t.WithLogText(&Texts::GAME_NOT_CONNECTED); },
       LauncherPhase::Ready},
      {"ended before the handshake", false,
       FakeGame::EndOf(GameEndKind::Natural, GameKillReason::None, false),
       [](PlayFixture& t) { return t.WithLogText(&Texts::GAME_NOT_CONNECTED); },
       LauncherPhase::Ready},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PlayFixture t;
    if (row.connect) {
      t.PlayConnected();
    } else {
      t.Play();
    }
    // The fake game reports the end, and WaitWatchEnd waits for the watch to handle it before
    // anything is checked.
    t.Game().End(row.end);
    t.WaitWatchEnd();
    EXPECT_EQ(t.Status(), row.status(t));
    EXPECT_EQ(t.model_->Phase(), row.phase);
    // KillText is filled only in the Killed rows; every other row expects it empty.
    EXPECT_EQ(t.model_->KillText(),
              row.phase == LauncherPhase::Killed ? English(&Texts::KILLED) : "");
    EXPECT_FALSE(t.model_->ExitWithGame());
    EXPECT_EQ(t.model_->RunningGame(), nullptr);
    EXPECT_FALSE(t.model_->IsGameActive());
    // Every way of ending disposes the game exactly once, and no row leaves the launcher set to
    // exit with it.
    EXPECT_EQ(t.Game().disposals, 1);
    if (row.connect) {
      // A connected game hid the window at the handshake and brings it back at the end; an
      // unconnected one only brings it back.
      EXPECT_THAT(t.window_.calls, ElementsAre("GoAway", "ComeBack"));
    } else {
      EXPECT_THAT(t.window_.calls, ElementsAre("ComeBack"));
    }
  }
}

// A natural end while the window is still hidden exits the launcher. The phase stays Playing
// because no status is shown.
TEST_F(PlayTest, QuietEndWithTheWindowHiddenEndsTheLauncher) {
  PlayConnected();
  EXPECT_EQ(Status(), English(&Texts::GAME_RUNNING));
  Game().End(FakeGame::EndOf(GameEndKind::Natural));
  WaitWatchEnd();
  EXPECT_THAT(window_.calls, ElementsAre("GoAway", "ExitNow", "Close"));
  EXPECT_TRUE(model_->ExitWithGame());
  EXPECT_EQ(model_->Phase(), LauncherPhase::Playing);
  EXPECT_EQ(model_->RunningGame(), nullptr);
  EXPECT_THAT(LogText(),
              HasSubstr("window: the game closed with nothing to say; the launcher exits"));
  // Branding and presence were stopped.
  RunUntil([&] { return model_->BrandingTask().IsDone() && model_->PresenceTask().IsDone(); });
}

// Once the player has brought the window back, the same quiet end shows GAME_CLOSED and returns to
// Ready, with no exit calls. ExitWithGame is still true.
TEST_F(PlayTest, QuietEndWithTheWindowBackShowsTheCloseAndExitsLater) {
  PlayConnected();
  window_.ComeBack();  // the player brought the window back
  // Clearing the calls leaves only those made by the end for the check below.
  window_.calls.clear();
  Game().End(FakeGame::EndOf(GameEndKind::Natural));
  WaitWatchEnd();
  EXPECT_THAT(window_.calls, ElementsAre("ComeBack"));
  EXPECT_EQ(Status(), English(&Texts::GAME_CLOSED));
  EXPECT_EQ(model_->Phase(), LauncherPhase::Ready);
  EXPECT_TRUE(model_->ExitWithGame());
}

// A notice during play brings the window back and shows the notice as the status, while the phase
// stays Playing. At the later end the window comes back again and GAME_CLOSED replaces the notice.
TEST_F(PlayTest, NoticeBringsTheWindowBackAndTheEndStaysVisible) {
  PlayConnected();
  const texts::Sentence notice = texts::Sentence::Of(&Texts::LOGIN_REFUSED);
  Game().SendNotice(notice);
  RunUntil([&] { return model_->NoticeShown(); });
  EXPECT_EQ(Status(), English(&Texts::LOGIN_REFUSED));
  EXPECT_THAT(window_.calls, ElementsAre("GoAway", "ComeBack"));
  EXPECT_EQ(model_->Phase(), LauncherPhase::Playing);

  Game().End(FakeGame::EndOf(GameEndKind::Natural));
  WaitWatchEnd();
  EXPECT_EQ(Status(), English(&Texts::GAME_CLOSED));
  EXPECT_TRUE(model_->ExitWithGame());
  EXPECT_THAT(window_.calls, ElementsAre("GoAway", "ComeBack", "ComeBack"));
}

// Branding and presence run from the handshake to the end with what Play captured; a failure
// of either is only logged.
TEST_F(PlayTest, BrandingAndPresenceRunWhileTheGameRunsAndFailQuietly) {
  // Throws at once, so the test sees the failure logged while the game keeps Playing.
  class FailingBranding final : public game::IGameBranding {
   public:
    void RunAsync(std::uint32_t, CancelToken) override {
      throw IOException("the game window is gone");
    }
  };
  // Shows the presence until cancelled, as the real one does.
  class HeldPresence final : public game::IDiscordPresence {
   public:
    // Records its arguments under the mutex, because the test thread reads them through Seen, and
    // then sets running so the test can wait for the record. The never-set signal blocks until the
    // token is cancelled, and the expectation requires that wait to end with OperationCancelled.
    void RunAsync(std::uint32_t process_id, std::string shown_name, UtcTime start,
                  CancelToken cancel) override {
      {
        std::lock_guard lock(mu);
        seen = std::to_string(process_id) + "|" + shown_name + "|" +
               std::to_string(ToUnixMillis(start));
      }
      running.Set(true);
      Signal<bool> never;
      EXPECT_THROW(never.Wait(cancel), OperationCancelled);
    }
    std::string Seen() {
      std::lock_guard lock(mu);
      return seen;
    }
    std::mutex mu;
    std::string seen;
    Signal<bool> running;
  };
  auto presence = std::make_shared<HeldPresence>();
  model_->Branding = std::make_shared<FailingBranding>();
  model_->Presence = presence;
  // The start time is read from the manual clock before the play, so it equals the UtcTime handed
  // to the presence.
  const std::int64_t started = ToUnixMillis(clock_.UtcNow());
  PlayConnected();
  presence->running.Wait(CancelToken::None());
  RunUntil([&] { return model_->BrandingTask().IsDone(); });
  // The presence receives process id, shown name and start milliseconds, joined with bars.
  EXPECT_EQ(presence->Seen(), "4242|Solmere|" + std::to_string(started));
  EXPECT_THAT(LogText(), HasSubstr("branding: failed: IOException: the game window is gone"));
  EXPECT_EQ(model_->Phase(), LauncherPhase::Playing);
  // The presence is still held after branding has failed.
  EXPECT_FALSE(model_->PresenceTask().IsDone());

  Game().End(FakeGame::EndOf(GameEndKind::Natural));
  WaitWatchEnd();
  // Ending the game cancels the presence task, and the cancellation is not logged as a discord
  // failure.
  RunUntil([&] { return model_->PresenceTask().IsDone(); });
  EXPECT_THAT(LogText(), Not(HasSubstr("discord: failed")));
}

TEST_F(PlayTest, KillFromTheSignedHeadWhilePlaying) {
  // The first poll answers a normal head and the second the killed one, so the kill is expected
  // only after the second poll.
  heads_->answers = {HeadOf(), KilledHead()};
  PlayConnected();
  PollOnce([&] { return heads_->checks == 1 && model_->Phase() == LauncherPhase::Playing; });
  EXPECT_EQ(Game().kills, 0);
  PollOnce([&] { return model_->WatchTask().IsDone(); });
  // Result rethrows if the watch ended with an exception.
  model_->WatchTask().Result();
  // The game's option file is checked once on each of the two polls.
  EXPECT_EQ(Game().option_checks, 2);
  EXPECT_EQ(Game().kills, 1);
  EXPECT_EQ(model_->Phase(), LauncherPhase::Killed);
  EXPECT_EQ(Status(), "");
  EXPECT_FALSE(model_->ExitWithGame());
  // The killed head is kept as the pre-install head.
  ASSERT_TRUE(model_->PreInstallHead());
  EXPECT_TRUE(model_->PreInstallHead()->Kill());
  EXPECT_THAT(LogText(), HasSubstr("kill switch: the signed head's kill switch is set while the "
                                   "game runs; stopping the game"));
  EXPECT_THAT(window_.calls, ElementsAre("GoAway", "ComeBack"));
}

TEST_F(PlayTest, FailingHeadCheckIsLoggedAndRetriedWithoutStoppingTheGame) {
  // A missing answer makes the first check fail with a logged IOException. The next poll tries
  // again and the game keeps running.
  heads_->answers = {std::nullopt, HeadOf()};
  PlayConnected();
  PollOnce([&] { return heads_->checks == 1; });
  PollOnce([&] { return heads_->checks == 2; });
  EXPECT_EQ(model_->Phase(), LauncherPhase::Playing);
  EXPECT_EQ(Game().kills, 0);
  EXPECT_THAT(LogText(),
              HasSubstr("head check failed: IOException: the head host reset the connection"));
  Game().End(FakeGame::EndOf(GameEndKind::Natural));
  WaitWatchEnd();
}

TEST_F(PlayTest, GameThatEndsDuringTheHeadPollIsNotChecked) {
  heads_->answers = {KilledHead()};
  PlayConnected();
  // Ending the game inside the option check makes the poll stop before it fetches a head, so the
  // killed head is never read (checks stays 0). The status comes from the OptionIni end instead.
  Game().on_option_check = [](FakeGame& game) {
    game.End(FakeGame::EndOf(GameEndKind::KilledByMessage, GameKillReason::OptionIni));
  };
  PollOnce([&] { return model_->WatchTask().IsDone(); });
  model_->WatchTask().Result();
  EXPECT_EQ(heads_->checks, 0);
  EXPECT_EQ(Game().kills, 0);
  EXPECT_EQ(Status(), English(&Texts::OPTIONS_CHANGED_WHILE_PLAYING));
  EXPECT_EQ(model_->Phase(), LauncherPhase::Ready);
}

TEST_F(PlayTest, CloseWhileTheGameRunsLetsItGoAndShowsNothing) {
  PlayConnected();
  // Close disposes the game at once and changes neither the phase nor the status, and the ending
  // watch logs no failure.
  model_->Close();
  EXPECT_EQ(Game().disposals, 1);
  WaitWatchEnd();
  EXPECT_EQ(model_->RunningGame(), nullptr);
  EXPECT_EQ(Status(), English(&Texts::GAME_RUNNING));
  EXPECT_EQ(model_->Phase(), LauncherPhase::Playing);
  EXPECT_FALSE(model_->ExitWithGame());
  EXPECT_THAT(window_.calls, ElementsAre("GoAway"));
  EXPECT_THAT(LogText(), Not(HasSubstr("game watch failed")));
  // The head poll's wait was let go with the rest: the clock moving on checks nothing.
  clock_.Advance(MainViewModel::kHeadPoll);
  // RunAll runs whatever is queued; the released poll wait adds nothing to it.
  dispatcher_.RunAll();
  EXPECT_EQ(heads_->checks, 0);
}

TEST_F(PlayTest, WaitForSelfUpdate) {
  // With no self-update started, the wait returns without throwing.
  EXPECT_NO_THROW(model_->WaitForSelfUpdate(std::chrono::seconds(2)));  // none started

  auto release = std::make_shared<std::promise<void>>();
  // Blocks inside CheckAsync until the promise is set, then fails.
  class HeldService final : public ISelfUpdateService {
   public:
    explicit HeldService(std::shared_future<void> go) : go_(std::move(go)) {}
    // The token-only overload forwards to the progress overload with a default Progress.
    SelfUpdateCheck CheckAsync(const CancelToken& token) override { return CheckAsync(token, {}); }
    SelfUpdateCheck CheckAsync(const CancelToken&, Progress) override {
      go_.wait();
      throw IOException("the launcher host is unreachable");
    }

   private:
    std::shared_future<void> go_;
  };
  model_->SelfUpdates = std::make_shared<HeldService>(release->get_future().share());
  Task<void> check = model_->CheckAsync(updater::CheckMode::Simple, false);
  // CheckAsync returns while the self-update check it started is still blocked, so the test waits
  // for both the task and a valid handle.
  RunUntil([&] { return check.IsDone() && model_->SelfUpdateCheck().Valid(); });

  // A zero timeout returns at once and logs the still-running line.
  model_->WaitForSelfUpdate(Duration::zero());
  const std::string still =
      "self-update: still running at the exit; its download is left to the "
      "next start";
  EXPECT_THAT(LogText(), HasSubstr(still));

  // A check that finishes during the exit's wait ends the wait, although the UI thread (blocked
  // in the wait) cannot resume the task: the manual clock never reaches the hour.
  release->set_value();
  model_->WaitForSelfUpdate(std::chrono::hours(1));
  std::string log = LogText();
  // find equal to rfind means the still-running line appears exactly once, so the hour-long wait
  // ended on the finish without logging again.
  EXPECT_EQ(log.find(still), log.rfind(still));

  // Once it has finished (here: failed), the exit does not wait and says nothing more.
  RunUntil([&] { return model_->SelfUpdateCheck().IsDone(); });
  model_->WaitForSelfUpdate(std::chrono::hours(1));
  log = LogText();
  EXPECT_EQ(log.find(still), log.rfind(still));
}

}  // namespace
}  // namespace kova::core
