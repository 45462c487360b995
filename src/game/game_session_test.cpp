// The game session's play, kills, hand-over and end against the stand-in game, started for real
// over the platform's pipe.
#include "game/game_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "testkit/game/game_session_test_support.h"
#include "wire/pipe_protocol.h"
#include "gate/auto_login.h"
#include "gate/gate_http.h"
#include "gate/refusals.h"
#include "gate/ticket_source.h"
#include "testkit/tpm/fake_gate.h"

namespace kova::game {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::SessionRig;

// Polls `done` until it holds. Nothing else ends the wait but a hang: false once a limit far
// beyond any passing run is over, so that the test fails with its own message instead of running
// into the suite's time-out.
[[nodiscard]] bool PollUntil(const std::function<bool()>& done) {
  const auto hung = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > hung) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void ExpectGameGone(SessionRig& rig, const GameEnd& end) {
  ASSERT_TRUE(rig.process->Exited()->IsSet());
  EXPECT_EQ(rig.process->Exited()->Value().value_or(kUnknownExitCode), end.exit_code);
}

TEST(GameSessionTest, TimesDefaultToTheProductsLimits) {
  const GameSessionTimes t;
  using std::chrono::seconds;
  EXPECT_EQ(t.connect_within, seconds(60));
  EXPECT_EQ(t.hello_within, seconds(10));
  EXPECT_EQ(t.held_within, seconds(30));
  EXPECT_EQ(t.login_ack_within, seconds(15));
  EXPECT_EQ(t.outcome_early_poll, seconds(1));
  EXPECT_EQ(t.outcome_early_phase, seconds(10));
  EXPECT_EQ(t.outcome_late_poll, seconds(3));
  EXPECT_EQ(t.outcome_default_span, seconds(65));
  EXPECT_EQ(t.outcome_life_margin, seconds(5));
  EXPECT_EQ(t.beat_stop_wait, seconds(5));
  EXPECT_EQ(t.kill_wait, seconds(10));
  EXPECT_EQ(SecondsText(seconds(60)), "60 s");
  EXPECT_EQ(SecondsText(std::chrono::milliseconds(250)), "0.25 s");
  EXPECT_EQ(SecondsText(std::chrono::milliseconds(1005)), "1.005 s");
}

TEST(GameSessionTest, CleanPlayEndsNaturallyWithTheGamesCode) {
  SessionRig rig;
  rig.client.Script("held 1 0\nexit-after-handshake 3\n");
  rig.Launch();
  auto session = rig.Start();
  EXPECT_THROW(session->Start(), InvalidOperationException);
  EXPECT_TRUE(session->Handshake().Wait(CancelToken::None()));
  const GameEnd end = rig.End();
  EXPECT_EQ(end.kind, GameEndKind::Natural);
  EXPECT_EQ(end.exit_code, 3u);
  EXPECT_TRUE(end.welcomed);
  EXPECT_FALSE(end.NotConnected());
  EXPECT_EQ(end.kill_reason, GameKillReason::None);
  EXPECT_THAT(rig.Lines("stage"), Contains("handshake done"));
  EXPECT_THAT(rig.Lines("game handshake"),
              ElementsAre("the game (pid " + std::to_string(session->ProcessId()) +
                          ") holds its locks; the launcher released its own"));
  EXPECT_THAT(rig.Lines("world"),
              ElementsAre("none chosen (the release lists no worlds); no WORLD sent"));
  ExpectGameGone(rig, end);
  // Closing again after the end closes nothing twice.
  session->CloseAll();
  session->Dispose();
}

TEST(GameSessionTest, EndedBeforeStartIsRefused) {
  SessionRig rig;
  rig.client.Script("connect never\n");
  rig.Launch();
  auto session = std::make_shared<GameSession>(std::move(rig.parts), rig.log.Log(), rig.pool,
                                               rig.timers, rig.times);
  EXPECT_THROW(session->Ended(), InvalidOperationException);
  int error = 0;
  EXPECT_TRUE(rig.process->TryTerminate(9, error));
  rig.process->Exited()->Wait(CancelToken::None());
  session->Dispose();
}

struct KillCase {
  const char* name;
  const char* script;
  bool short_wait;
  bool before_connect;
  GameEndKind kind;
  std::uint32_t code;
  const char* last_kill_line;
};

const KillCase kKills[] = {
    {"Obeyed", "held 1 0\nkill-exit 4\n", false, false, GameEndKind::KilledByMessage, 4,
     "the game obeyed KILL"},
    {"Ignored", "held 1 0\nkill ignore\n", true, false, GameEndKind::Terminated, 7704,
     "the game did not exit within 0.2 s of KILL; terminated it (exit 7704)"},
    {"BeforeConnecting", "connect never\n", false, true, GameEndKind::Terminated, 7704,
     "no pipe to the game; terminated it (exit 7704)"},
};

class KillTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(KillTest, EndsTheGameAndRecordsTheKillSwitch) {
  const KillCase& c = GetParam();
  SessionRig rig;
  rig.client.Script(c.script);
  if (c.short_wait) rig.times.kill_wait = std::chrono::milliseconds(200);
  rig.Launch();
  auto session = rig.Start();
  if (!c.before_connect) {
    ASSERT_TRUE(session->Handshake().Wait(CancelToken::None()));
  }
  const Signal<bool>& done = session->Kill();
  session->Kill();  // a second request changes nothing
  EXPECT_TRUE(done.Wait(CancelToken::None()));
  const GameEnd end = rig.End();
  EXPECT_EQ(end.kind, c.kind);
  EXPECT_EQ(end.exit_code, c.code);
  EXPECT_EQ(end.kill_reason, GameKillReason::KillSwitch);
  const auto kills = rig.Lines("game kill");
  ASSERT_FALSE(kills.empty());
  EXPECT_EQ(kills.back(), c.last_kill_line);
  if (c.before_connect) {
    EXPECT_EQ(end.text, "the game was to be stopped before it connected to the pipe");
  }
  EXPECT_THAT(rig.Lines("game ended"),
              Contains(HasSubstr(std::string(NameOf(c.kind)) + ", KillSwitch")));
  ExpectGameGone(rig, end);
}

INSTANTIATE_TEST_SUITE_P(Cases, KillTest, ::testing::ValuesIn(kKills),
                         [](const auto& info) { return std::string(info.param.name); });

// The platform's pipe, whose writes wait at the door once armed, until the test lets them through
// or their token is cancelled.
class DoorPipe final : public IGamePipe {
 public:
  explicit DoorPipe(std::unique_ptr<IGamePipe> inner) : inner_(std::move(inner)) {}
  void WaitForConnectionAsync(CancelToken cancel) override {
    inner_->WaitForConnectionAsync(std::move(cancel));
  }
  std::uint32_t ClientProcessId() override { return inner_->ClientProcessId(); }
  std::optional<std::vector<std::uint8_t>> ReadFrameAsync(std::chrono::milliseconds within,
                                                          CancelToken cancel) override {
    return inner_->ReadFrameAsync(within, std::move(cancel));
  }
  void WriteFrameAsync(std::span<const std::uint8_t> bytes, CancelToken cancel) override {
    if (armed_) {
      at_door_.Set(true);
      open_.Wait(cancel);
    }
    inner_->WriteFrameAsync(bytes, std::move(cancel));
  }
  void Dispose() noexcept override { inner_->Dispose(); }

  std::atomic<bool> armed_ = false;
  Signal<bool> at_door_;
  Signal<bool> open_;

 private:
  std::unique_ptr<IGamePipe> inner_;
};

// KILL that takes a while to go through still leaves the game the whole wait to obey, counted
// from the moment it was sent.
TEST(GameSessionTest, TheWaitForKillIsCountedFromTheSend) {
  ManualClock clock;
  SessionRig rig(clock);
  rig.times.kill_wait = std::chrono::seconds(10);
  rig.client.Script("held 1 0\nkill ignore\n");
  rig.Launch();
  auto door = std::make_unique<DoorPipe>(std::move(rig.parts.pipe));
  DoorPipe* pipe = door.get();
  rig.parts.pipe = std::move(door);
  auto session = rig.Start();
  ASSERT_TRUE(session->Handshake().Wait(CancelToken::None()));
  ASSERT_TRUE(rig.client.WaitForReport("RELEASED 1 0"));
  pipe->armed_ = true;
  const SteadyTime killed = clock.SteadyNow();
  session->Kill();
  pipe->at_door_.Wait(CancelToken::None());
  clock.Advance(std::chrono::seconds(4));  // the send takes 4 s of its own 10 s
  pipe->open_.Set(true);
  ASSERT_TRUE(rig.client.WaitForReport("KILL"));
  // The one timer left is the wait for the game's exit: 10 s after the send, not after the kill.
  EXPECT_TRUE(rig.timers.WaitForPendingAt(killed + std::chrono::seconds(14)));
  clock.Advance(std::chrono::seconds(10));
  const GameEnd end = rig.End();
  EXPECT_EQ(end.kind, GameEndKind::Terminated);
  EXPECT_EQ(end.exit_code, gate::kGameTerminatedExit);
  EXPECT_THAT(rig.Lines("game kill"),
              ElementsAre("KILL sent; waiting 10 s for the game to exit",
                          "the game did not exit within 10 s of KILL; terminated it (exit 7704)"));
  ExpectGameGone(rig, end);
}

TEST(GameSessionTest, ClosingTheLauncherLeavesTheGameRunning) {
  SessionRig rig;
  rig.client.Script("held 1 0\n");
  rig.Launch();
  auto session = rig.Start();
  ASSERT_TRUE(session->Handshake().Wait(CancelToken::None()));
  session->Dispose();
  const GameEnd end = rig.End();
  EXPECT_EQ(end.kind, GameEndKind::LauncherClosed);
  EXPECT_EQ(end.exit_code, 0u);
  EXPECT_THAT(rig.Lines("game left running"),
              ElementsAre("the launcher closed; the game (pid " +
                          std::to_string(session->ProcessId()) + ") keeps running"));
  EXPECT_THAT(rig.client.Report(), ::testing::Not(Contains("KILL")));
  rig.client.Quit(0);
}

class ScriptedOutcomes final : public gate::IOutcomeSource {
 public:
  explicit ScriptedOutcomes(std::deque<gate::LoginOutcome> answers)
      : answers_(std::move(answers)) {}
  std::optional<gate::LoginOutcome> AskOutcomeAsync(std::string_view,
                                                    std::span<const std::uint8_t> ticket,
                                                    const CancelToken&) override {
    std::lock_guard lock(mu_);
    tickets_.emplace_back(ticket.begin(), ticket.end());
    if (answers_.empty()) return std::nullopt;
    const gate::LoginOutcome next = answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    return next;
  }
  std::size_t Asked() {
    std::lock_guard lock(mu_);
    return tickets_.size();
  }

 private:
  std::mutex mu_;
  std::deque<gate::LoginOutcome> answers_;
  std::vector<std::vector<std::uint8_t>> tickets_;
};

class TestAutoLogin final : public gate::IAutoLogin {
 public:
  TestAutoLogin(std::shared_ptr<gate::IOutcomeSource> outcomes, std::chrono::milliseconds life,
                std::optional<gate::TicketRefusal> refusal = std::nullopt)
      : outcomes_(std::move(outcomes)), life_(life), refusal_(refusal) {}
  std::optional<SecretBytes> BuildLoginFrameAsync(std::span<const std::uint8_t, 16> nonce,
                                                  std::uint32_t, const CancelToken&) override {
    if (refusal_) throw gate::GateRefusedException(*refusal_);
    const std::uint8_t account[] = {'a', 'c', 'c', 't'};
    const std::uint8_t password[] = {'p', 'w'};
    const std::uint8_t ticket[] = {1, 2, 3, 4};
    pending_ = std::make_unique<gate::LoginHandover>(
        "acct", SecretBytes(std::span<const std::uint8_t>(ticket)), outcomes_, life_);
    return PipeProtocol::EncodeLogin(nonce, account, password, ticket, WireLayout::Current());
  }
  std::unique_ptr<gate::LoginHandover> TakeHandover() override { return std::move(pending_); }

 private:
  std::shared_ptr<gate::IOutcomeSource> outcomes_;
  std::chrono::milliseconds life_;
  std::optional<gate::TicketRefusal> refusal_;
  std::unique_ptr<gate::LoginHandover> pending_;
};

void ShortPolls(SessionRig& rig) {
  rig.times.outcome_early_poll = std::chrono::milliseconds(1);
  rig.times.outcome_late_poll = std::chrono::milliseconds(1);
  rig.times.outcome_early_phase = std::chrono::milliseconds(5);
}

TEST(GameSessionTest, ARefusedLoginEndsTheGameWithItsOutcome) {
  SessionRig rig;
  rig.client.Script("held 1 0\nprotocol 3\nkill-exit 6\n");
  ShortPolls(rig);
  auto outcomes = std::make_shared<ScriptedOutcomes>(
      std::deque<gate::LoginOutcome>{gate::LoginOutcome::Pending, gate::LoginOutcome::Password});
  rig.parts.auto_login = std::make_unique<TestAutoLogin>(outcomes, std::chrono::seconds(30));
  rig.parts.account = "acct";
  rig.Launch(/*world_server_id=*/7);
  rig.Start();
  const GameEnd end = rig.End();
  EXPECT_EQ(end.kind, GameEndKind::KilledByMessage);
  EXPECT_EQ(end.exit_code, 6u);
  EXPECT_EQ(end.kill_reason, GameKillReason::LoginRefused);
  EXPECT_EQ(end.outcome, gate::LoginOutcome::Password);
  EXPECT_EQ(end.refusal, std::nullopt);
  EXPECT_THAT(rig.client.Report(), ::testing::IsSupersetOf({"WORLD 7", "LOGIN", "KILL"}));
  EXPECT_THAT(rig.Lines("auto-login"),
              ElementsAre("the game accepted the account and resolved its login function"));
  EXPECT_THAT(rig.Lines("login result"), ElementsAre("password"));
  EXPECT_THAT(rig.Lines("login refused"),
              ElementsAre("the login was refused (password); ending the game"));
  EXPECT_THAT(rig.Lines("heartbeat"), ::testing::IsEmpty());
  EXPECT_GE(outcomes->Asked(), 2u);
  ExpectGameGone(rig, end);
}

TEST(GameSessionTest, ALoginWithoutATicketEndsTheGameWithTheRefusal) {
  SessionRig rig;
  rig.client.Script("held 1 0\nprotocol 2\nkill-exit 6\n");
  rig.parts.auto_login = std::make_unique<TestAutoLogin>(nullptr, std::chrono::seconds(0),
                                                         gate::TicketRefusal::RateLimited);
  rig.Launch(7);
  rig.Start();
  const GameEnd end = rig.End();
  EXPECT_EQ(end.kind, GameEndKind::KilledByMessage);
  EXPECT_EQ(end.kill_reason, GameKillReason::GateRefused);
  EXPECT_EQ(end.refusal, gate::TicketRefusal::RateLimited);
  EXPECT_THAT(rig.Lines("gate refused"),
              ElementsAre("the gate gave the login no ticket (RateLimited); ending the game"));
  EXPECT_THAT(rig.Lines("world"),
              ElementsAre("the game's guard speaks protocol 2; world selection needs 3, so "
                          "server id 7 was not sent"));
  ExpectGameGone(rig, end);
}

TEST(GameSessionTest, AnUnusedLoginGivesTheNoticeAndTheGamePlaysOn) {
  SessionRig rig;
  rig.client.Script("held 1 0\nloginack 0\n");
  ShortPolls(rig);
  rig.parts.auto_login = std::make_unique<TestAutoLogin>(
      std::make_shared<ScriptedOutcomes>(
          std::deque<gate::LoginOutcome>{gate::LoginOutcome::Unused}),
      std::chrono::seconds(0));
  rig.Launch();
  auto session = rig.Start();
  const texts::Sentence notice = session->Notice().Wait(CancelToken::None());
  EXPECT_FALSE(notice.empty());
  rig.client.Quit(0);
  const GameEnd end = rig.End();
  EXPECT_EQ(end.kind, GameEndKind::Natural);
  EXPECT_EQ(end.kill_reason, GameKillReason::None);
  EXPECT_THAT(rig.Lines("login result"), ElementsAre("unused"));
}

// A gate that holds the outcome question keeps neither the end record nor the launcher waiting:
// the end comes with the game, and disposing the session (as the launcher does then) ends the
// question.
TEST(GameSessionTest, AnOutcomeQuestionTheGateHoldsEndsWithTheGameOrAKill) {
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "a kill" : "the game's exit");
    testkit::FakeGate gate("");
    testkit::ScriptedRoute held;
    held.hold = true;
    gate.Script("/v1/ticket/outcome", held);
    TimerService gate_timers;
    // Far beyond any test's life: only the session can end the question.
    auto http = std::make_shared<gate::GateHttp>(
        gate::GateHttp::Options{gate.CaFile(), std::chrono::hours(1)});
    testkit::LogCapture gate_log;
    auto outcomes = std::make_shared<gate::HttpTicketSource>(gate.BaseUrl() + "/", 2,
                                                             gate_log.Log(), gate_timers, http);

    SessionRig rig;
    rig.client.Script("held 1 0\nloginack 0\nkill-exit 6\n");
    ShortPolls(rig);
    rig.parts.auto_login = std::make_unique<TestAutoLogin>(outcomes, std::chrono::seconds(30));
    rig.Launch();
    auto session = rig.Start();
    const bool asked = PollUntil([&] { return gate.RequestsTo("/v1/ticket/outcome") > 0; });
    if (!asked) rig.client.Quit(0);
    ASSERT_TRUE(asked) << "the outcome question never reached the gate";
    if (kill) {
      session->Kill();
    } else {
      rig.client.Quit(0);
    }
    const GameEnd end = rig.End();
    EXPECT_EQ(end.kill_reason, kill ? GameKillReason::KillSwitch : GameKillReason::None);
    EXPECT_EQ(end.exit_code, kill ? 6u : 0u);
    EXPECT_EQ(gate.RequestsTo("/v1/ticket/outcome"), 1u);
    EXPECT_THAT(rig.Lines("login result"), ::testing::IsEmpty());
    ExpectGameGone(rig, end);
    session->Dispose();
  }
}

// Answers the outcome question when the test says so; a cancelled question that has no answer yet
// ends as cancelled.
class AnswerOnCue final : public gate::IOutcomeSource {
 public:
  std::optional<gate::LoginOutcome> AskOutcomeAsync(std::string_view, std::span<const std::uint8_t>,
                                                    const CancelToken& token) override {
    asked.Set(true);
    try {
      answer.Wait(token);
    } catch (const OperationCancelled&) {
      if (!answer.IsSet()) {
        answered.Set(false);
        throw;
      }
    }
    answered.Set(true);
    return answer.Value();
  }

  Signal<bool> asked;
  Signal<gate::LoginOutcome> answer;
  Signal<bool> answered;  // false: the question was cancelled first
};

// An outcome that comes after the game's exit or after a kill request is still logged; while the
// game still runs it is acted on (an unused login gives its notice).
TEST(GameSessionTest, AnOutcomeAfterTheExitOrAKillIsLoggedAndActedOnWhileTheGameRuns) {
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "a kill the game ignores" : "the game's exit");
    SessionRig rig;
    rig.client.Script("held 1 0\nloginack 0\nkill ignore\n");
    ShortPolls(rig);
    auto outcomes = std::make_shared<AnswerOnCue>();
    rig.parts.auto_login = std::make_unique<TestAutoLogin>(outcomes, std::chrono::seconds(30));
    rig.Launch();
    auto session = rig.Start();
    outcomes->asked.Wait(CancelToken::None());
    std::optional<GameEnd> end;
    if (kill) {
      session->Kill();
      ASSERT_TRUE(rig.client.WaitForReport("KILL"));
      outcomes->answer.Set(gate::LoginOutcome::Unused);
    } else {
      rig.client.Quit(0);
      end = rig.End();
      outcomes->answer.Set(gate::LoginOutcome::Password);
    }
    const bool answered = outcomes->answered.Wait(CancelToken::None());
    if (!answered) rig.client.Quit(0);
    ASSERT_TRUE(answered) << "the question was cancelled";
    if (kill) {
      EXPECT_FALSE(session->Notice().Wait(CancelToken::None()).empty());
      rig.client.Quit(0);
      end = rig.End();
      EXPECT_EQ(end->kind, GameEndKind::KilledByMessage);
      EXPECT_EQ(end->kill_reason, GameKillReason::KillSwitch);
    } else {
      EXPECT_EQ(end->kind, GameEndKind::Natural);
      EXPECT_EQ(end->kill_reason, GameKillReason::None);
    }
    // The line follows the answer on the watch's thread.
    ASSERT_TRUE(PollUntil([&] { return !rig.Lines("login result").empty(); }))
        << "the answer was never logged";
    EXPECT_THAT(rig.Lines("login result"), ElementsAre(kill ? "unused" : "password"));
    EXPECT_THAT(rig.Lines("login refused"), ::testing::IsEmpty());
    session->Dispose();
  }
}

// The auto-login's ticket request races the game's exit and a kill too: a gate that holds it
// keeps neither the end nor the kill waiting, and the cancel it gets is no failure of the login.
TEST(GameSessionTest, ATicketRequestTheGateHoldsEndsWithTheGameOrAKill) {
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "a kill" : "the game's exit");
    testkit::FakeGate gate("");
    testkit::ScriptedRoute held;
    held.hold = true;
    gate.Script("/v1/ticket", held);
    TimerService gate_timers;
    // Longer than any wait of a passing run: a request that is not raced ends only here, as an
    // unreachable gate.
    auto http = std::make_shared<gate::GateHttp>(
        gate::GateHttp::Options{gate.CaFile(), std::chrono::seconds(30)});
    testkit::LogCapture gate_log;
    auto tickets = std::make_shared<gate::HttpTicketSource>(gate.BaseUrl(), 2, gate_log.Log(),
                                                            gate_timers, http);

    SessionRig rig;
    rig.client.Script("held 1 0\nkill-exit 6\n");
    rig.AutoLoginWith(tickets);
    rig.Launch();
    auto session = rig.Start();
    const bool asked = PollUntil([&] { return gate.RequestsTo("/v1/ticket") > 0; });
    if (!asked) rig.client.Quit(0);
    ASSERT_TRUE(asked) << "the ticket request never reached the gate";
    if (kill) {
      session->Kill();
    } else {
      rig.client.Quit(0);
    }
    const GameEnd end = rig.End();
    EXPECT_EQ(end.kind, kill ? GameEndKind::KilledByMessage : GameEndKind::Natural);
    EXPECT_EQ(end.kill_reason, kill ? GameKillReason::KillSwitch : GameKillReason::None);
    EXPECT_EQ(end.refusal, std::nullopt);
    EXPECT_EQ(end.exit_code, kill ? 6u : 0u);
    EXPECT_THAT(gate_log.Texts("gate ticket"), ::testing::IsEmpty());
    EXPECT_THAT(rig.Lines("auto-login"), ::testing::IsEmpty());
    EXPECT_THAT(rig.client.Report(), ::testing::Not(Contains("LOGIN")));
    ExpectGameGone(rig, end);
  }
}

TEST(GameSessionTest, LoginAckWithoutTheLoginFunctionAsksNoOutcome) {
  SessionRig rig;
  rig.client.Script("held 1 0\nloginack 5\n");
  ShortPolls(rig);
  auto outcomes = std::make_shared<ScriptedOutcomes>(
      std::deque<gate::LoginOutcome>{gate::LoginOutcome::Password});
  rig.parts.auto_login = std::make_unique<TestAutoLogin>(outcomes, std::chrono::seconds(0));
  rig.Launch();
  rig.Start();
  ASSERT_TRUE(rig.client.WaitForReport("LOGIN"));
  // The game reports LOGIN before it sends its answer: it quits once the launcher has read that.
  const bool answered = PollUntil([&] { return !rig.Lines("auto-login").empty(); });
  rig.client.Quit(0);
  ASSERT_TRUE(answered) << "the launcher never logged the game's answer to LOGIN";
  const GameEnd end = rig.End();
  EXPECT_EQ(end.kill_reason, GameKillReason::None);
  EXPECT_THAT(rig.Lines("auto-login"),
              ElementsAre("the game accepted the account but could not resolve its login "
                          "function (engine.dll)"));
  EXPECT_EQ(outcomes->Asked(), 0u);
}

// Writes a wrong frame, a BEAT of another launch and then good BEATs until cancelled.
class TestHeartbeat final : public gate::IHeartbeatSource {
 public:
  void RunAsync(std::string_view, std::span<const std::uint8_t, 16> nonce,
                gate::HeartbeatChannel& channel, const CancelToken& token) override {
    const std::vector<std::uint8_t> gate_nonce(32, 7), ak(32, 0);  // an echo beat
    channel.Put({1, 2, 3});
    LaunchNonce other{};
    std::copy(nonce.begin(), nonce.end(), other.begin());
    other[0] ^= 0xFF;
    channel.Put(PipeProtocol::EncodeBeat(other, gate_nonce, ak, {}, {}, WireLayout::Current()));
    const std::vector<std::uint8_t> good =
        PipeProtocol::EncodeBeat(nonce, gate_nonce, ak, {}, {}, WireLayout::Current());
    while (!token.IsCancelled()) {
      channel.Put(good);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    channel.Close();
  }
};

TEST(GameSessionTest, BeatsReachTheGuardAndWrongOnesAreDropped) {
  SessionRig rig;
  rig.client.Script("held 1 0\n");
  rig.parts.heartbeat = std::make_shared<TestHeartbeat>();
  rig.parts.account = "acct";
  rig.Launch();
  rig.Start();
  const bool beat = rig.client.WaitForReport("BEAT");
  rig.client.Quit(0);
  EXPECT_TRUE(beat) << ::testing::PrintToString(rig.client.Report())
                    << ::testing::PrintToString(rig.Lines("heartbeat"));
  const GameEnd end = rig.End();
  EXPECT_EQ(end.kind, GameEndKind::Natural);
  const auto lines = rig.Lines("heartbeat");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "started for the saved account");
  // The slot keeps only the newest frame, so the wrong ones may have been replaced unseen; a
  // beat made while the game is quitting may find the pipe already closed.
  for (const std::string& line : lines) {
    EXPECT_THAT(line, ::testing::AnyOf(
                          "started for the saved account",
                          ::testing::StartsWith("the source made a frame that is not a BEAT ("),
                          "the source made a BEAT for another launch; not sent",
                          ::testing::StartsWith("BEAT could not be sent: ")));
  }
}

// Puts good BEATs as fast as the slot takes them, and tells once the session has stopped taking
// them: its write waits for a guard that reads nothing.
class FloodingHeartbeat final : public gate::IHeartbeatSource {
 public:
  void RunAsync(std::string_view, std::span<const std::uint8_t, 16> nonce,
                gate::HeartbeatChannel& channel, const CancelToken& token) override {
    const std::vector<std::uint8_t> gate_nonce(32, 7), ak(32, 0);
    LaunchNonce ours{};
    std::copy(nonce.begin(), nonce.end(), ours.begin());
    const std::vector<std::uint8_t> beat =
        PipeProtocol::EncodeBeat(ours, gate_nonce, ak, {}, {}, WireLayout::Current());
    int untaken = 0;
    while (!token.IsCancelled()) {
      untaken = channel.Put(beat) == PutResult::kReplaced ? untaken + 1 : 0;
      if (untaken == 200) stuck.Set(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    channel.Close();
  }

  Signal<bool> stuck;
};

TEST(GameSessionTest, TheKillSwitchEndsAGameThatStoppedReadingItsPipe) {
  SessionRig rig;
  rig.client.Script("held 1 0\nstop-reading\n");
  auto beats = std::make_shared<FloodingHeartbeat>();
  rig.parts.heartbeat = beats;
  rig.parts.account = "acct";
  rig.times.kill_wait = std::chrono::milliseconds(200);
  rig.Launch();
  auto session = rig.Start();
  ASSERT_TRUE(rig.client.WaitForReport("stopped reading"));
  beats->stuck.Wait(CancelToken::None());
  // A stuck kill shows as a failure rather than as a hung test: the game is then ended by hand.
  const bool done =
      session->Kill().Wait(CancelToken::None(), std::chrono::seconds(120), rig.timers);
  int error = 0;
  if (!done) rig.process->TryTerminate(9, error);
  ASSERT_TRUE(done);
  const GameEnd end = rig.End();
  EXPECT_EQ(end.kind, GameEndKind::Terminated);
  EXPECT_EQ(end.exit_code, gate::kGameTerminatedExit);
  EXPECT_EQ(end.kill_reason, GameKillReason::KillSwitch);
  // Whether the short KILL still fits once the pending beat is cancelled depends on how the
  // system counts the pipe's buffer; either way the game is terminated.
  EXPECT_THAT(
      rig.Lines("game kill"),
      ::testing::AnyOf(
          ElementsAre("KILL could not be sent: the game took nothing from its pipe within 0.2 s",
                      "no pipe to the game; terminated it (exit 7704)"),
          ElementsAre("KILL sent; waiting 0.2 s for the game to exit",
                      "the game did not exit within 0.2 s of KILL; terminated it (exit 7704)")));
  ExpectGameGone(rig, end);
}

TEST(GameSessionTest, NoBeatsForAGuardBelowProtocolFour) {
  SessionRig rig;
  rig.client.Script("held 1 0\nprotocol 3\nexit-after-handshake 0\n");
  rig.parts.heartbeat = std::make_shared<TestHeartbeat>();
  rig.parts.account = "acct";
  rig.Launch();
  rig.Start();
  rig.End();
  EXPECT_THAT(rig.Lines("heartbeat"),
              ElementsAre("the game's guard speaks protocol 3; beats need 4, so none are sent"));
}

TEST(GameSessionTest, AnOptionIniThatStaysIllegalEndsTheGame) {
  SessionRig rig;
  rig.client.Script("held 1 0\noption big\nkill-exit 2\n");
  auto watch = std::make_unique<ClientWatch>(
      rig.client.Folder(), testing::ManifestOf({{testing::GameProgramPath(), "x"}}), rig.timers);
  watch->RecheckDelay = std::chrono::milliseconds(1);
  ClientWatch* raw = watch.get();
  rig.parts.watch = std::move(watch);
  rig.Launch();
  auto session = rig.Start();
  // The game writes Option.ini as soon as it has RELEASED, so the folder watch's kill may come
  // before the handshake is over, which then counts as not done.
  (void)session->Handshake().Wait(CancelToken::None());
  ASSERT_TRUE(rig.client.WaitForReport("RELEASED 1 0"));
  (void)raw;
  // The head poll's check; the folder watch may have found it first.
  session->CheckOptionQuietly();
  const GameEnd end = rig.End();
  EXPECT_EQ(end.kill_reason, GameKillReason::OptionIni);
  EXPECT_EQ(end.kind, GameEndKind::KilledByMessage);
  EXPECT_EQ(end.exit_code, 2u);
  const auto tamper = rig.Lines("game tamper");
  ASSERT_EQ(tamper.size(), 1u);
  EXPECT_THAT(tamper[0], ::testing::StartsWith("Option.ini was changed outside the game's options "
                                               "menu: "));
  ExpectGameGone(rig, end);
}

}  // namespace
}  // namespace kova::game
