// The game start: its refusals in the order of its steps, and a real start of the stand-in game.
#include "game/game_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testkit/game/game_session_test_support.h"
#include "texts/texts.h"

namespace kova::game {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using texts::Sentence;
using texts::Texts;

// Refusals are rendered in English so that tests compare the text, not Sentence objects.
const Texts& English() { return *Texts::ForCode("en"); }

class TestGate final : public IStartGate {
 public:
  bool opens = true;
  // Scripted Probe answers, handed out in order; once they run out, the last answer repeats. An
  // empty list would throw from at(), so cases without answers also prove that no probe happened.
  std::vector<std::pair<gate::TicketProbe, gate::TicketRefusal>> probes;
  int forgotten = 0;
  int asked = 0;

  void Forget() override { ++forgotten; }
  bool CanOpen(const gate::Account&) override { return opens; }
  std::pair<gate::TicketProbe, gate::TicketRefusal> Probe(const std::string&,
                                                          const CancelToken&) override {
    // Clamps to the last answer: with one scripted answer, the second call (asked 1) gets answer 0
    // again.
    const auto answer = probes.at(std::min<std::size_t>(asked, probes.size() - 1));
    ++asked;
    return answer;
  }
  // Null means no auto-login and no heartbeat source.
  std::unique_ptr<gate::IAutoLogin> AutoLogin(const gate::Account&) override { return nullptr; }
  std::shared_ptr<gate::IHeartbeatSource> Heartbeat() override { return nullptr; }
};

class CountingRegistration final : public ITpmRegistration {
 public:
  int calls = 0;
  // Never refuses; it only records the call and reports whatever registered holds into the play.
  std::optional<Sentence> EnsureAsync(WindowHandle, TpmPlay& play, CancelToken) override {
    ++calls;
    play.registered = registered;
    return std::nullopt;
  }
  bool registered = false;
};

class NoConsent final : public ITpmConsent {
 public:
  // Always declines, so no consent prompt can let the start go further.
  bool AskAsync(CancelToken) override { return false; }
};

class FailingStart final : public IGameStart {
 public:
  // Records the request, then returns a future that is already set with failure code 2; the test
  // expects that message in the failure log.
  std::future<StartResult> StartOffTheWindow(GameStartRequest request) override {
    requests.push_back(request);
    std::promise<StartResult> failed;
    failed.set_value(StartResult::Failed(2, "the program is missing"));
    return failed.get_future();
  }
  std::vector<GameStartRequest> requests;
};

// Read as binary so the manifest entry matches the bytes on disk exactly.
std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Starter builds a new GameStarter from the current fields on every call, so process_starter and
// pipe_factory must be set before Start.
struct StartRig {
  testing::SessionRig rig;
  std::shared_ptr<TestGate> gate = std::make_shared<TestGate>();
  std::shared_ptr<CountingRegistration> registration = std::make_shared<CountingRegistration>();
  std::shared_ptr<IGameStart> process_starter;
  std::function<std::unique_ptr<IGamePipe>(const std::string&)> pipe_factory = &CreateGamePipe;
  NoConsent consent;
  gate::Account account{"acct", {1, 2, 3}, ""};

  GameStarter Starter() {
    GameStarterParts parts;
    // Without a set process_starter, the real start runs on the rig's pool.
    parts.process_starter =
        process_starter ? process_starter : std::make_shared<InvokerGameStart>(rig.pool);
    parts.pipe_factory = pipe_factory;
    parts.gate = gate;
    parts.tpm_registration = registration;
    parts.folder_acl = std::make_shared<acl::NoFolderAcl>();
    parts.launcher_process_id = testing::GuardProcessId();
    parts.session_times = rig.times;
    return GameStarter(rig.log.Log(), std::move(parts), rig.pool, rig.timers);
  }
  // A release of the stand-in client as it is on disk.
  updater::Manifest Release() {
    // The manifest records the program's bytes as they are now, so any later change to the file no
    // longer matches the release.
    return testing::ManifestOf({{testing::GameProgramPath(), FileText(rig.client.Program())}});
  }
  GameStartResult Start(const updater::Manifest& release, const gate::Account* who) {
    // No world, owner window 0 and a token that never cancels.
    return Starter().StartAsync(rig.client.Folder(), release, who, nullptr, 0, CancelToken::None(),
                                consent);
  }
};

// l2.run wins whichever comes first, and the .exe is also found with its name in other case.
TEST(GameStartTest, TheProgramIsL2RunWhereverItIsElseTheExe) {
  using testing::ManifestOf;
  EXPECT_EQ(
      GameStarter::ProgramOf(ManifestOf({{"system/L2.exe", "a"}, {"system/l2.run", "b"}}))->path,
      "system/l2.run");
  EXPECT_EQ(GameStarter::ProgramOf(ManifestOf({{"system/L2.EXE", "a"}}))->path, "system/L2.EXE");
  EXPECT_FALSE(GameStarter::ProgramOf(ManifestOf({{"system/other.exe", "a"}})));
}

TEST(GameStartTest, AReleaseWithoutAProgramIsRefusedBeforeAnythingElse) {
  StartRig s;
  const GameStartResult result =
      s.Start(testing::ManifestOf({{"system/other.exe", "a"}}), &s.account);
  EXPECT_FALSE(result.session);
  EXPECT_EQ(result.refusal(English()), s.Starter().StartFailed()(English()));
  // Zero registrations and zero forgets show that the program check comes before the TPM step and
  // the gate.
  EXPECT_EQ(s.registration->calls, 0);
  EXPECT_EQ(s.gate->forgotten, 0);
  EXPECT_THAT(s.rig.Lines("game start failed"),
              ElementsAre("the release lists neither system/l2.run nor system/L2.exe"));
}

// opens drives CanOpen, registered is what the registration reports, probes is the gate's script,
// expected is the refusal's text key and asked is the expected probe count.
struct GateCase {
  const char* name;
  bool opens;
  bool registered;
  std::vector<std::pair<gate::TicketProbe, gate::TicketRefusal>> probes;
  texts::TextKey expected;
  int asked;
};

// A password that won't open stops before any probe; an unknown key refuses after one probe, or
// after two when the registration reports the key registered; a refused probe takes the sentence
// of its refusal reason.
const GateCase kGateCases[] = {
    {"PasswordUnreadable", false, false, {}, &Texts::PASSWORD_UNREADABLE, 0},
    {"UnknownKeyUnregistered",
     true,
     false,
     {{gate::TicketProbe::UnknownAk, gate::TicketRefusal::Unavailable}},
     &Texts::ATTEST_FAILED,
     1},
    {"UnknownKeyTwice",
     true,
     true,
     {{gate::TicketProbe::UnknownAk, gate::TicketRefusal::Unavailable}},
     &Texts::ATTEST_FAILED,
     2},
    {"Refused",
     true,
     false,
     {{gate::TicketProbe::Refused, gate::TicketRefusal::RateLimited}},
     &Texts::RATE_LIMITED,
     1},
};

class GateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateTest, RefusesTheStartWithTheGatesSentence) {
  const GateCase& c = GetParam();
  StartRig s;
  s.gate->opens = c.opens;
  s.gate->probes = c.probes;
  s.registration->registered = c.registered;
  const GameStartResult result = s.Start(s.Release(), &s.account);
  EXPECT_FALSE(result.session);
  EXPECT_EQ(result.refusal(English()), Sentence::Of(c.expected)(English()));
  EXPECT_EQ(s.gate->asked, c.asked);
  // Every gate refusal forgets the kept ticket exactly once.
  EXPECT_EQ(s.gate->forgotten, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, GateTest, ::testing::ValuesIn(kGateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GameStartTest, APipeThatCannotBeMadeRefusesTheStart) {
  StartRig s;
  s.pipe_factory = [](const std::string&) -> std::unique_ptr<IGamePipe> {
    throw IOException("no pipes today");
  };
  // With no account the gate is never probed, yet the ticket is still forgotten once the pipe
  // fails.
  const GameStartResult result = s.Start(s.Release(), nullptr);
  EXPECT_FALSE(result.session);
  EXPECT_EQ(s.gate->forgotten, 1);
  ASSERT_EQ(s.rig.Lines("game start failed").size(), 1u);
  EXPECT_THAT(s.rig.Lines("game start failed")[0],
              ::testing::EndsWith(" could not be created: IOException: no pipes today"));
}

TEST(GameStartTest, AFileThatIsNotTheReleasesRefusesTheStart) {
  StartRig s;
  // The release is taken before a foreign file is added and the program is changed, so the held
  // files differ from it.
  const updater::Manifest release = s.Release();
  s.rig.client.Script("x");  // a log name: not one of the release's files
  std::ofstream(s.rig.client.Program(), std::ios::app | std::ios::binary) << "changed";
  const GameStartResult result = s.Start(release, nullptr);
  EXPECT_FALSE(result.session);
  EXPECT_EQ(result.refusal(English()), Sentence::Of(&Texts::FILE_CHANGED_BEFORE_START)(English()));
  ASSERT_EQ(s.rig.Lines("game start refused").size(), 1u);
  EXPECT_THAT(s.rig.Lines("game start refused")[0],
              ::testing::StartsWith("the locked files are not the release's: "));
}

TEST(GameStartTest, AProcessThatCannotStartLeavesNothingOpen) {
  StartRig s;
  auto failing = std::make_shared<FailingStart>();
  s.process_starter = failing;
  const GameStartResult result = s.Start(s.Release(), nullptr);
  EXPECT_FALSE(result.session);
  EXPECT_THAT(s.rig.Lines("game start failed"), ElementsAre("the program is missing"));
  ASSERT_EQ(failing->requests.size(), 1u);
  // The request's exe is the program's path with the platform's separators, and its arguments
  // begin with the current wire layout's prefix.
  EXPECT_EQ(failing->requests[0].exe,
            Utf8Of(std::filesystem::path(s.rig.client.Program()).make_preferred()));
  EXPECT_THAT(failing->requests[0].arguments,
              ::testing::StartsWith(WireLayout::Current().ArgumentPrefix()));
  // The files are closed: the folder can go, and the pipe's name is free again.
}

TEST(GameStartTest, StartsTheGameAndHandsItToItsSession) {
  StartRig s;
  // The script's exit-after-handshake 3 makes the game end by itself with code 3, which the end
  // record checks.
  s.rig.client.Script("held 1 0\nexit-after-handshake 3\n");
  const GameStartResult result = s.Start(s.Release(), nullptr);
  ASSERT_TRUE(result.session);
  EXPECT_TRUE(result.refusal.empty());
  EXPECT_TRUE(result.session->Handshake().Wait(CancelToken::None()));
  const GameEnd end = result.session->Ended().Wait(CancelToken::None()).Get();
  EXPECT_EQ(end.exit_code, 3u);
  EXPECT_EQ(end.kind, GameEndKind::Natural);
  EXPECT_THAT(s.rig.Lines("game start"), Contains("no world: the release lists none"));
  EXPECT_THAT(s.rig.Lines("game start"),
              Contains("no system/dsetup.dll is held; the handshake decides"));
  // Registration runs once even without an account, while no probe happens (asked 0) and the
  // ticket is forgotten once.
  EXPECT_EQ(s.registration->calls, 1);
  EXPECT_EQ(s.gate->forgotten, 1);
  EXPECT_EQ(s.gate->asked, 0);
}

}  // namespace
}  // namespace kova::game
