// The game session against the stand-in game as a real process over the real pipe: every way a
// handshake goes, and every way a game ends. Each case checks that the game is gone and that the
// launcher holds nothing in the client folder at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gate/gate_http.h"
#include "gate/ticket_source.h"
#include "gate/tpm_login.h"
#include "gate/tpm_state.h"
#include "testkit/game/game_session_test_support.h"
#include "testkit/tpm/fake_gate.h"
#include "testkit/tpm/holding_tpm.h"
#include "testkit/updater/test_folder.h"
#include "tpm/tpm_chip.h"

namespace kova::game {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::SessionRig;

// Descriptors of this process that point into `folder` (held files, the pipe's socket).
int OpenUnder(const std::filesystem::path& folder) {
  int count = 0;
  const std::string prefix = std::filesystem::canonical(folder).string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

void ExpectAllClosed(SessionRig& rig, std::uint32_t pid) {
  EXPECT_EQ(OpenUnder(rig.client.Folder()), 0);
  EXPECT_TRUE(rig.process->Exited()->IsSet());
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1) << "the game still runs";
}

struct HandshakeCase {
  const char* name;
  const char* script;
  std::string (*expected)(std::uint32_t game_pid);  // the handshake's problem text
  int quit_with = 0;  // the test ends the game with this code when it is not done
  bool short_connect = false;
  bool short_held = false;
};

const HandshakeCase kHandshakes[] = {
    {"WrongNonce", "hello wrong-nonce\n",
     [](std::uint32_t) {
       return std::string("a protocol error: HELLO carries another launch's nonce");
     },
     7702},
    {"OtherPid", "hello other-pid\n",
     [](std::uint32_t pid) {
       return "HELLO says pid " + std::to_string(pid + 1) + ", the game is " + std::to_string(pid);
     },
     7702},
    {"Malformed", "hello junk\n",
     [](std::uint32_t) { return std::string("a protocol error waiting for HELLO: "); }, 0},
    {"Oversized", "hello oversized\n",
     [](std::uint32_t) { return std::string("a protocol error waiting for HELLO: "); }, 0},
    {"HeldFirst", "hello held\n",
     [](std::uint32_t) { return std::string("a protocol error: HELD where HELLO belongs"); }, 0},
    {"NeverConnects", "connect never\n",
     [](std::uint32_t) { return std::string("the game did not connect to the pipe within 0.2 s"); },
     7701, true},
    {"ExitsBeforeConnecting", "exit-before-connect 7701\n",
     [](std::uint32_t) { return std::string("the game exited before it connected to the pipe"); }},
    {"NoHeld", "held never\n",
     [](std::uint32_t) {
       return std::string(
           "no HELD within 0.2 s; the launcher keeps its locks until the game exits");
     },
     0, false, true},
};

class HandshakeTest : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(HandshakeTest, FailsWithItsTextAndWaitsForTheGame) {
  const HandshakeCase& c = GetParam();
  SessionRig rig;
  rig.client.Script(c.script);
  if (c.short_connect) rig.times.connect_within = std::chrono::milliseconds(200);
  if (c.short_held) rig.times.held_within = std::chrono::milliseconds(200);
  rig.Launch();
  const std::uint32_t pid = rig.process->ProcessId();
  auto session = rig.Start();
  EXPECT_FALSE(session->Handshake().Wait(CancelToken::None()));
  rig.client.Quit(c.quit_with);
  const GameEnd end = rig.End();
  EXPECT_EQ(end.kind, GameEndKind::Natural);
  EXPECT_THAT(end.text, HasSubstr(c.expected(pid)));
  EXPECT_TRUE(end.text.starts_with(c.expected(pid))) << end.text;
  EXPECT_EQ(end.kill_reason, GameKillReason::None);
  EXPECT_TRUE(end.NotConnected() || c.quit_with == 0) << end.exit_code;
  EXPECT_THAT(rig.Lines("game handshake failed"), Contains(end.text));
  ExpectAllClosed(rig, pid);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandshakeTest, ::testing::ValuesIn(kHandshakes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GameSessionPosixTest, ACrashDuringTheHandshakeEndsNaturallyWithTheCrashsCode) {
  SessionRig rig;
  rig.client.Script("die-after-hello 5\n");
  rig.Launch();
  const std::uint32_t pid = rig.process->ProcessId();
  rig.Start();
  const GameEnd end = rig.End();
  EXPECT_EQ(end.exit_code, 5u);
  EXPECT_EQ(end.kind, GameEndKind::Natural);
  // Whichever the launcher saw first: the closed pipe or the exit, which can come at any step of
  // the handshake (even before the launcher has seen the connection and the HELLO that the game
  // made before it died).
  EXPECT_THAT(
      end.text,
      ::testing::AnyOf(
          ::testing::StartsWith("the game exited before it connected to the pipe"),
          ::testing::StartsWith("the game closed the pipe while the launcher waited for HELD"),
          ::testing::StartsWith("the game exited while the launcher waited for HELLO"),
          ::testing::StartsWith("the game exited while the launcher sent WELCOME"),
          ::testing::StartsWith("the game exited while the launcher waited for HELD"),
          ::testing::StartsWith("WELCOME could not be sent: ")));
  ExpectAllClosed(rig, pid);
}

struct HeldCase {
  const char* name;
  int a_delta;  // HELD.A is the launcher's count plus this
  int b;
  const char* released;
  bool closes;
};

const HeldCase kHelds[] = {
    {"Exact", 0, 0, "RELEASED 1 0", true},
    {"SomeFailed", 0, 1, "RELEASED 0 0", false},
    {"Fewer", -1, 0, "RELEASED 0 0", false},
};

class HeldTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldTest, ClosesTheLaunchersLocksOnlyForAnExactCount) {
  const HeldCase& c = GetParam();
  SessionRig rig;
  // The launcher holds one file: the program itself.
  rig.client.Script("held " + std::to_string(1 + c.a_delta) + " " + std::to_string(c.b) +
                    "\nexit-after-handshake 3\n");
  rig.Launch();
  ASSERT_EQ(rig.held, 1);
  const std::uint32_t pid = rig.process->ProcessId();
  auto session = rig.Start();
  EXPECT_TRUE(session->Handshake().Wait(CancelToken::None()));
  const GameEnd end = rig.End();
  EXPECT_EQ(end.exit_code, 3u);
  EXPECT_EQ(end.kind, GameEndKind::Natural);
  EXPECT_TRUE(end.welcomed);
  EXPECT_EQ(end.text, "");
  EXPECT_THAT(rig.client.Report(), Contains(c.released));
  EXPECT_THAT(rig.client.Report(), Contains("WELCOME " + std::to_string(testing::GuardProcessId()) +
                                            " " + std::to_string(pid)));
  const auto locks = rig.Lines("game locks");
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_THAT(locks[0],
              HasSubstr(c.closes ? "; the launcher closed 1"
                                 : "; the launcher keeps its locks until the game exits"));
  EXPECT_THAT(rig.Lines("game ended"), Contains("exit code 3, Natural"));
  ExpectAllClosed(rig, pid);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldTest, ::testing::ValuesIn(kHelds),
                         [](const auto& info) { return std::string(info.param.name); });

// The auto-login's attestation races a kill like every other wait of the session: a TPM that has
// taken its command and not answered keeps the end waiting no more than a gate does. The answer
// that comes later finds nobody waiting, and the chip's worker is joined when the chip goes.
TEST(GameSessionPosixTest, AKillDuringTheAttestationEndsTheSessionWhileTheTpmHoldsItsCommand) {
  using namespace std::chrono_literals;
  testkit::HoldingTpm tpm;
  testkit::FakeGate gate("");
  TimerService gate_timers;
  testkit::LogCapture gate_log;
  updater::TestFolder per_user;
  auto chip = std::make_shared<tpm::WindowsTpmChip>();
  const std::weak_ptr<tpm::WindowsTpmChip> chip_left = chip;
  auto tickets = std::make_shared<gate::HttpTicketSource>(
      gate.BaseUrl(), 2, gate_log.Log(), gate_timers,
      std::make_shared<gate::GateHttp>(gate::GateHttp::Options{gate.CaFile()}),
      std::make_shared<gate::TpmLogin>(std::move(chip),
                                       gate::TpmState::ForThisUser(per_user.path()), gate_log.Log(),
                                       [] { return FromUnixMillis(1'700'000'000'000); }));
  SessionRig rig;
  const testkit::HoldingTpm::InUse in_use(tpm);

  rig.client.Script("held 1 0\nkill-exit 6\n");
  rig.AutoLoginWith(tickets);
  rig.Launch();
  auto session = rig.Start();
  const bool asked = tpm.WaitForHeld(1);
  if (!asked) rig.client.Quit(0);
  ASSERT_TRUE(asked) << "the attestation never reached the TPM";
  session->Kill();
  const bool ended = session->Ended().Wait(CancelToken::None(), 60s, rig.timers);
  if (!ended) tpm.Release();
  ASSERT_TRUE(ended) << "the kill waited for the TPM";

  const GameEnd end = rig.End();
  EXPECT_EQ(end.kind, GameEndKind::KilledByMessage);
  EXPECT_EQ(end.kill_reason, GameKillReason::KillSwitch);
  EXPECT_EQ(end.exit_code, 6u);
  EXPECT_THAT(rig.client.Report(), ::testing::Not(Contains("LOGIN")));
  EXPECT_THAT(rig.Lines("auto-login"), ::testing::IsEmpty());
  EXPECT_THAT(gate_log.Texts("gate ticket"), ::testing::IsEmpty());
  EXPECT_EQ(gate.Requests(), 0u);
  // The TPM still holds the probe's command, the only one made.
  EXPECT_EQ(tpm.Held(), 1u);

  tpm.Release();
  session.reset();
  rig.session.reset();
  tickets.reset();
  EXPECT_TRUE(chip_left.expired()) << "something still holds the chip";
}

}  // namespace
}  // namespace kova::game
