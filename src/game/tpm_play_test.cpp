/*
 * Tests TpmRegistration::EnsureAsync with a scripted chip, a recording consent, a recording
 * elevated start whose FakeProcess exits at once or never, and the launcher's real gate transport
 * talking to a scripted HTTPS server. A ManualClock drives both the hold of a refusal and, through
 * TimerService, the child's time limit, so tests move time with Advance. The log and the state
 * file live in a temporary folder; LogTexts and StateLine read them back, and tests remove the log
 * between cases so each case's lines stand alone. The fixture builds one registration lazily and
 * reuses it, so state written by one call is seen by the next.
 */
#include "game/tpm_play.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/path_text.h"
#include "game/elevated_start.h"
#include "testkit/net/scripted_server.h"
#include "testkit/updater/test_folder.h"
#include "tpm/gate_client.h"
#include "tpm/tpm_outcome.h"
#include "tpm/tpm_registration.h"

namespace kova::game {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tpm::ChipState;
using tpm::ChipView;

const tpm::Bytes kAkPublic{0x00, 0x01, 0x02, 0x03};
// The AK id of kAkPublic, used where the probe reports the launcher's own key; log lines show its
// first 16 characters.
const std::string kAkId = tpm::AkIdOf(kAkPublic);

class ScriptedChip : public tpm::ITpmChip {
 public:
  // Checks the token first, then counts the probe and returns the scripted view.
  ChipView Probe(const CancelToken& token) override {
    token.ThrowIfCancelled();
    ++probes;
    return view;
  }
  tpm::QuoteResult Quote(tpm::ByteSpan, tpm::ByteSpan, const CancelToken&) override {
    throw InvalidOperationException("not used here");
  }
  // The default: no key at the handle, so a registration is due.
  ChipView view{ChipState::kNoKey, std::nullopt, "no key at 0x81010f1c"};
  int probes = 0;
};

class RecordingConsent : public ITpmConsent {
 public:
  // Cancels cancel_on_ask's source while the question is shown, as a closed window would, and
  // still returns answer.
  bool AskAsync(CancelToken cancel) override {
    ++asked;
    if (cancel_on_ask) cancel_on_ask->Cancel();
    return answer;
  }
  bool answer = true;
  CancelSource* cancel_on_ask = nullptr;
  int asked = 0;
};

class FakeProcess : public IGameProcess {
 public:
  std::uint32_t ProcessId() const override { return 4242; }
  std::shared_ptr<const Signal<ProcessExit>> Exited() const override { return exited; }
  // Records the code and reports success without ending anything.
  bool TryTerminate(std::uint32_t code, int&) override {
    terminated_with = code;
    return true;
  }
  // Counted so tests can check the process is disposed exactly once.
  void Dispose() override { ++disposed; }

  std::shared_ptr<Signal<ProcessExit>> exited = std::make_shared<Signal<ProcessExit>>();
  std::optional<std::uint32_t> terminated_with;
  int disposed = 0;
};

class RecordingElevatedStart : public IElevatedStart {
 public:
  // Records every request; with error set it fails with that code, otherwise it starts a new
  // FakeProcess.
  StartResult StartOnStaThread(const StartRequest& request) override {
    requests.push_back(request);
    if (error)
      return StartResult::Failed(*error,
                                 "ShellExecuteExW failed with error " + std::to_string(*error));
    process = std::make_shared<FakeProcess>();
    // With exit_code set the exit signal is set before returning, so the wait ends at once; after
    // reset the process never exits.
    if (exit_code) process->exited->Set(*exit_code);
    return StartResult::Started(process, "");
  }
  std::optional<int> error;
  // Defaults to exit 0, a registration that succeeded.
  std::optional<std::uint32_t> exit_code = 0;
  std::vector<StartRequest> requests;
  std::shared_ptr<FakeProcess> process;
};

// The gate's nonce route as the registration sees it: a scripted HTTPS server reached through
// the launcher's own gate transport.
class TpmPlayTest : public ::testing::Test {
 protected:
  // A fixed manual start time; the timers, the log and the state file all hang off this fixture.
  TpmPlayTest()
      : clock_(FromUnixMillis(1800000000000)),
        timers_(clock_),
        log_(folder_.path()),
        state_(gate::TpmState::ForThisUser(folder_.path())) {}

  // Built on first use and then reused, so one test's calls share the same log and state; Parts
  // gets a copy of state_, and both copies read the file at state_.path().
  TpmRegistration& Registration() {
    if (!registration_) {
      tpm::GateConnection connection{gate_.BaseUrl(), gate_.CaFile()};
      registration_.emplace(TpmRegistration::Parts{
          start_, chip_, state_, &log_, folder_.path() / "bin" / "Telvora.exe", &timers_,
          std::make_shared<tpm::LauncherGateTransport>(connection)});
    }
    return *registration_;
  }
  // Routes the nonce path to answer status; without a route the server answers 404.
  void NonceAnswers(int status) { gate_.Route("/v1/ticket/nonce", {.status = status}); }
  void OurKey() { chip_->view = ChipView(ChipState::kOurKey, kAkPublic, "the key at 0x81010f1c"); }

  std::vector<std::string> LogTexts() {
    std::ifstream in(log_.Path());
    std::vector<std::string> texts;
    // Drops the first space-separated field of each line, leaving "category: text".
    for (std::string line; std::getline(in, line);)
      texts.push_back(line.substr(line.find(' ') + 1));
    return texts;
  }
  // Gives an empty string when the state file does not exist, since getline then reads nothing.
  std::string StateLine() {
    std::ifstream in(state_.path());
    std::string line;
    std::getline(in, line);
    return line;
  }
  std::string Seconds() { return gate::TpmState::Seconds(clock_.UtcNow()); }
  static std::string English(const std::optional<texts::Sentence>& sentence) {
    // "(go on)" stands for no refusal, so cases compare plain strings.
    return sentence ? (*sentence)(texts::Texts::English()) : "(go on)";
  }

  updater::TestFolder folder_;
  ManualClock clock_;
  TimerService timers_;
  LauncherLog log_;
  gate::TpmState state_;
  testkit::ScriptedServer gate_;
  std::shared_ptr<ScriptedChip> chip_ = std::make_shared<ScriptedChip>();
  std::shared_ptr<RecordingElevatedStart> start_ = std::make_shared<RecordingElevatedStart>();
  RecordingConsent consent_;
  std::optional<TpmRegistration> registration_;
};

// The launcher's file swapped for another program after the start: the player is asked, nothing
// is started elevated, and the Play goes on as after any start that failed.
TEST_F(TpmPlayTest, AReplacedLauncherFileIsNotStartedElevated) {
  const std::filesystem::path exe = folder_.Touch("bin/Telvora.exe", "the launcher");
  // RunningImageStart gets the file's identity at start and start_ to delegate to; after the swap
  // below it refuses without reaching start_.
  const std::optional<files::FileIdentity> at_start = RunningImageStart::IdentityAtStart(exe);
  NonceAnswers(200);
  tpm::GateConnection connection{gate_.BaseUrl(), gate_.CaFile()};
  TpmRegistration registration(TpmRegistration::Parts{
      std::make_shared<RunningImageStart>(start_, exe, at_start, log_), chip_, state_, &log_, exe,
      &timers_, std::make_shared<tpm::LauncherGateTransport>(connection)});
  // Replaces the launcher's file after its identity was taken.
  files::RenameReplace(folder_.Touch("bin/swapped.exe", "another program"), exe);
  TpmPlay play(&consent_);
  EXPECT_EQ(English(registration.EnsureAsync(0, play, {})), "(go on)");
  // The question still comes first; the refusal happens only at the start.
  EXPECT_EQ(consent_.asked, 1);
  EXPECT_TRUE(start_->requests.empty());
  EXPECT_THAT(LogTexts(), ::testing::Contains("tpm: the registration could not start: the "
                                              "launcher's file " +
                                              Utf8Of(exe) +
                                              " was replaced since the launcher started; it "
                                              "was not started"));
}

TEST_F(TpmPlayTest, NoRegistrationLetsEveryStartGoOn) {
  TpmPlay play;
  EXPECT_FALSE(NoRegistration::Instance()->EnsureAsync(0, play, {}));
  EXPECT_EQ(NoRegistration::Instance(), NoRegistration::Instance());
  EXPECT_EQ(TpmRegistration::kChildLimit, std::chrono::seconds(120));
  EXPECT_EQ(TpmRegistration::Short(kAkId), kAkId.substr(0, 16));
  EXPECT_EQ(TpmRegistration::Short("abc"), "abc");
}

TEST_F(TpmPlayTest, WhatTheProbeFindsDecidesBeforeAnyQuestion) {
  struct Case {
    ChipView view;
    bool stale;
    std::string result;
    std::string line;
    bool registered;
  };
  // kNoKey is not among these cases: it would lead on to the gate.
  const std::string tpm_off = texts::Texts::English().TPM_OFF.data();
  const std::vector<Case> cases = {
      {ChipView(ChipState::kNoTpm, std::nullopt, "no TPM here"), false, tpm_off,
       "tpm: no usable TPM (no TPM here); the start is refused", false},
      {ChipView(ChipState::kUnreadable, std::nullopt, "TpmCommandException: x"), false, "(go on)",
       "tpm: the TPM could not be read (TpmCommandException: x); no registration this time", false},
      {ChipView(ChipState::kOurKey, kAkPublic, "the key at 0x81010f1c"), false, "(go on)",
       "tpm: registered: the key at 0x81010f1c, ak " + kAkId.substr(0, 16), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Removed per case, so ElementsAre sees only this case's single line.
    std::filesystem::remove(log_.Path());
    chip_->view = c.view;
    TpmPlay play(&consent_);
    EXPECT_EQ(English(Registration().EnsureAsync(7, play, {})), c.result);
    EXPECT_THAT(LogTexts(), ElementsAre(c.line));
    EXPECT_EQ(play.registered, c.registered);
    EXPECT_EQ(play.asked, 0);
  }
  // None of these outcomes reaches the gate, the question or the shell.
  EXPECT_EQ(gate_.Requests().size(), 0u);
  EXPECT_EQ(consent_.asked, 0);
  EXPECT_TRUE(start_->requests.empty());
}

TEST_F(TpmPlayTest, RegistersAfterTheGateAndThePlayerAgreeAndRecordsTheChildsExit) {
  struct Case {
    std::uint32_t exit_code;
    std::string result;
    std::string line;
    std::string state;  // after the seconds; "" when the file is removed
    bool gate_refused;
  };
  const texts::Texts& en = texts::Texts::English();
  const std::vector<Case> cases = {
      {0, "(go on)", "registered (exit code 0: registered and kept in the TPM)", "", false},
      {27, "(go on)", "ek-not-rsa-2048 (exit code 27: the gate refused it: ek-not-rsa-2048)",
       "ek-not-rsa-2048 {s} - 27", true},
      {30, "(go on)",
       "unknown-registration (exit code 30: the gate refused it: unknown-registration)", "", true},
      {31, std::string(en.DEVICE_BANNED),
       "device-banned (exit code 31: the gate refused it: device-banned)", "device-banned {s} - 31",
       false},
      {3, std::string(en.TPM_OFF), "no-tpm (exit code 3: no usable TPM)", "", false},
      {8, "(go on)", "error (exit code 8: the gate could not be reached or was busy)", "", false},
  };
  // 200 maps to -1, so every case reaches the question and the start.
  NonceAnswers(200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::filesystem::remove(log_.Path());
    // Cleared so a held outcome of one case does not stop the next.
    state_.Clear();
    start_->exit_code = c.exit_code;
    TpmPlay play(&consent_);
    EXPECT_EQ(English(Registration().EnsureAsync(77, play, {})), c.result);
    EXPECT_THAT(
        LogTexts(),
        ElementsAre("tpm: no key at 0x81010f1c; registering this PC", "stage: tpm screen shown",
                    "tpm: the player chose Continue on the launcher's screen",
                    "stage: tpm registration asked",
                    "stage: tpm registration granted (Yes at the administrator prompt)",
                    "tpm: registration: " + c.line));
    // "{s}" becomes the record's seconds and the line gets a "v1 " prefix, e.g. 27 gives "v1
    // ek-not-rsa-2048 " + Seconds() + " - 27"; an empty expectation means no state file.
    std::string expected_state = c.state;
    if (auto at = expected_state.find("{s}"); at != std::string::npos) {
      expected_state = "v1 " + expected_state.replace(at, 3, Seconds());
    }
    EXPECT_EQ(StateLine(), expected_state);
    EXPECT_EQ(play.gate_refused, c.gate_refused);
    EXPECT_EQ(play.asked, 1);
    // Each case starts a new FakeProcess, disposed once.
    EXPECT_EQ(start_->process->disposed, 1);
  }
  // The last case's request: the executable, the argument, its folder, the elevation verb and the
  // owner window 77.
  const StartRequest& request = start_->requests.back();
  EXPECT_EQ(request.file, Utf8Of(folder_.path() / "bin" / "Telvora.exe"));
  EXPECT_EQ(request.arguments, "--register-tpm");
  EXPECT_EQ(request.directory, Utf8Of(folder_.path() / "bin"));
  EXPECT_EQ(request.verb, "runas");
  EXPECT_EQ(request.owner, 77u);
  // The nonce route is asked with a bare POST.
  const testkit::RecordedRequest asked = gate_.Requests().back();
  EXPECT_EQ(asked.method, "POST");
  EXPECT_EQ(asked.target, "/v1/ticket/nonce");
  EXPECT_EQ(asked.body, "");
  // The empty body goes without a Content-Type header.
  for (const auto& [name, value] : asked.headers) EXPECT_NE(name, "Content-Type");
}

TEST_F(TpmPlayTest, AGateThatAttestsNothingIsNotAskedAgainForADay) {
  // No nonce route: the scripted server answers 404.
  TpmPlay first(&consent_);
  // Unrouted, so 404: code 9, recorded as held.
  EXPECT_FALSE(Registration().EnsureAsync(0, first, {}));
  EXPECT_THAT(LogTexts(), ElementsAre("tpm: the gate attests nothing (its nonce route answered 404 "
                                      "NotFound); no registration and no administrator prompt, "
                                      "and it is not asked again for a day"));
  EXPECT_EQ(StateLine(), "v1 error " + Seconds() + " - 9");
  EXPECT_EQ(consent_.asked, 0);
  EXPECT_EQ(first.asked, 0);

  // 23 hours later the refusal is still held, and no second gate request is made.
  clock_.Advance(std::chrono::hours(23));
  std::filesystem::remove(log_.Path());
  TpmPlay second(&consent_);
  EXPECT_FALSE(Registration().EnsureAsync(0, second, {}));
  EXPECT_THAT(LogTexts(), ElementsAre("tpm: no key at 0x81010f1c; the last registration was "
                                      "refused (error) less than a day ago, so it is not asked "
                                      "again yet"));
  EXPECT_EQ(gate_.Requests().size(), 1u);

  // At 24 hours the hold is over; 403 maps to -1, so the player is asked and the start requested.
  clock_.Advance(std::chrono::hours(1));
  NonceAnswers(403);
  TpmPlay third(&consent_);
  EXPECT_FALSE(Registration().EnsureAsync(0, third, {}));
  EXPECT_EQ(gate_.Requests().size(), 2u);
  EXPECT_EQ(consent_.asked, 1);
  EXPECT_EQ(start_->requests.size(), 1u);
}

TEST_F(TpmPlayTest, AHeldGateRefusalMarksThePlay) {
  struct Case {
    std::uint32_t code;
    bool gate_refused;
    bool banned;
  };
  for (const Case& c : {Case{27, true, false}, Case{31, false, true}, Case{7, false, false}}) {
    SCOPED_TRACE(c.code);
    // held = true makes each code a refusal held from now.
    state_.Record(tpm::TpmOutcome::OfExitCode(c.code), c.code, true, clock_.UtcNow(), "");
    TpmPlay play(&consent_);
    EXPECT_FALSE(Registration().EnsureAsync(0, play, {}));
    // 27 marks a gate refusal, 31 a ban, 7 neither.
    EXPECT_EQ(play.gate_refused, c.gate_refused);
    EXPECT_EQ(play.banned, c.banned);
  }
  EXPECT_EQ(gate_.Requests().size(), 0u);
  EXPECT_EQ(consent_.asked, 0);
}

TEST_F(TpmPlayTest, ABusyGateIsNotRecordedAndTheNextPlayTriesAgain) {
  // 503 maps to 8: nothing is recorded.
  NonceAnswers(503);
  TpmPlay play(&consent_);
  EXPECT_FALSE(Registration().EnsureAsync(0, play, {}));
  EXPECT_THAT(LogTexts(),
              ElementsAre("tpm: the gate could not be reached or was busy (its nonce route "
                          "answered 503 ServiceUnavailable); no registration this time, so no "
                          "administrator prompt; the next Play tries again"));
  EXPECT_FALSE(std::filesystem::exists(state_.path()));
  EXPECT_EQ(consent_.asked, 0);

  // A gate that cannot be reached at all counts the same.
  tpm::GateConnection nowhere{"https://localhost:1", gate_.CaFile()};
  // Nothing answers on port 1 of localhost, so the request fails and counts as unreachable, code
  // 8.
  TpmRegistration unreachable({start_, chip_, state_, &log_, folder_.path() / "Telvora.exe",
                               &timers_, std::make_shared<tpm::LauncherGateTransport>(nowhere)});
  auto [text, code] = unreachable.GateBeforePromptAsync({});
  EXPECT_EQ(code, 8);
  EXPECT_THAT(text, HasSubstr("HttpRequestException: "));
}

TEST_F(TpmPlayTest, ThePlayersNoStopsTheStartWithoutHoldingAnything) {
  NonceAnswers(200);
  consent_.answer = false;
  TpmPlay play(&consent_);
  std::optional<texts::Sentence> refusal = Registration().EnsureAsync(0, play, {});
  ASSERT_TRUE(refusal);
  // NotNow renders as an empty string but is still a refusal.
  EXPECT_EQ(English(refusal), "");
  EXPECT_EQ(LogTexts().back(),
            "tpm: the player chose Not now on the launcher's screen; nothing was started and "
            "nothing is held");
  EXPECT_TRUE(start_->requests.empty());

  // A window closed while the question shows cancels the token.
  CancelSource closing;
  // The consent cancels this token while asking; the call still returns the refusal instead of
  // throwing.
  consent_.cancel_on_ask = &closing;
  TpmPlay again(&consent_);
  EXPECT_TRUE(Registration().EnsureAsync(0, again, closing.Token()));
  EXPECT_EQ(LogTexts().back(),
            "tpm: the player chose Not now on the launcher's screen (the window was closed); "
            "nothing was started and nothing is held");

  // No at the administrator prompt, and a start that failed otherwise.
  consent_ = RecordingConsent();
  // 1223 is kCancelledByUser: the player said No at the elevation prompt.
  start_->error = 1223;
  TpmPlay declined(&consent_);
  EXPECT_EQ(English(Registration().EnsureAsync(0, declined, {})),
            texts::Texts::English().TPM_NEEDS_ADMIN);
  EXPECT_EQ(LogTexts().back(),
            "tpm: the player answered No at the administrator prompt for the TPM registration");
  start_->error = 2;
  TpmPlay failed;  // without a consent the question is skipped
  // Error 2 is any other failure: the start goes on.
  EXPECT_FALSE(Registration().EnsureAsync(0, failed, {}));
  EXPECT_EQ(LogTexts().back(),
            "tpm: the registration could not start: ShellExecuteExW failed with error 2");
  // consent_ was replaced before the declined Play, so only that Play asked; the failed one had no
  // consent.
  EXPECT_EQ(consent_.asked, 1);
  // None of these paths records anything.
  EXPECT_FALSE(std::filesystem::exists(state_.path()));
}

TEST_F(TpmPlayTest, AChildThatDoesNotEndInTimeIsEndedAndNothingIsRecorded) {
  NonceAnswers(200);
  // The child never exits, so only the time limit ends the wait.
  start_->exit_code.reset();
  TpmPlay play(&consent_);
  // Starts as a refusal so that EXPECT_FALSE proves the call returned none.
  std::optional<texts::Sentence> result{texts::Sentence()};
  // EnsureAsync blocks, so it runs on its own thread while the test moves the clock.
  std::thread play_flow([&] { result = Registration().EnsureAsync(0, play, {}); });
  // Waits until the wait's timer is registered, so the advances below count towards it.
  ASSERT_TRUE(timers_.WaitForPending(1));
  // One second short of the 120 s limit: not yet terminated.
  clock_.Advance(std::chrono::seconds(119));
  EXPECT_FALSE(start_->process->terminated_with);
  clock_.Advance(std::chrono::seconds(1));
  play_flow.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(start_->process->terminated_with, 1u);
  EXPECT_EQ(start_->process->disposed, 1);
  EXPECT_EQ(LogTexts().back(), "tpm: the registration did not end within 120 s and was ended");
  EXPECT_FALSE(std::filesystem::exists(state_.path()));
}

TEST_F(TpmPlayTest, ASecondCallInThePlayRegistersOnlyWhenTheFirstDidNot) {
  NonceAnswers(200);
  start_->exit_code = 1;  // failed, not held
  TpmPlay play(&consent_);
  EXPECT_FALSE(Registration().EnsureAsync(0, play, {}));
  // Same Play: the probe runs again, but asked is already 1, so there is no second start.
  EXPECT_FALSE(Registration().EnsureAsync(0, play, {}));
  EXPECT_EQ(LogTexts().back(),
            "tpm: no key at 0x81010f1c; a registration was already asked in this Play, so it is "
            "not asked again");
  EXPECT_EQ(start_->requests.size(), 1u);
  // The probe runs before the per-Play check, so both calls probed.
  EXPECT_EQ(chip_->probes, 2);

  // Registered at first; then the gate said it does not know the key, which marks it stale.
  OurKey();
  TpmPlay later(&consent_);
  // Our key, not stale: registered without asking, and later.asked stays 0.
  EXPECT_FALSE(Registration().EnsureAsync(0, later, {}));
  EXPECT_TRUE(later.registered);
  // Once marked stale, the same key is registered again in the same Play, since nothing was asked
  // in it yet.
  state_.MarkStale(kAkId, clock_.UtcNow());
  start_->exit_code = 0;
  EXPECT_FALSE(Registration().EnsureAsync(0, later, {}));
  EXPECT_THAT(LogTexts(),
              ::testing::Contains("tpm: the gate did not know the key at the handle (ak " +
                                  kAkId.substr(0, 16) + "); registering again"));
  EXPECT_EQ(start_->requests.size(), 2u);
  EXPECT_EQ(later.asked, 1);
  // Exit 0 after replacing a stale key removes the file.
  EXPECT_FALSE(std::filesystem::exists(state_.path()));

  // An unheld failure while replacing a stale key keeps it marked.
  state_.MarkStale(kAkId, clock_.UtcNow());
  start_->exit_code = 1;
  TpmPlay third(&consent_);
  EXPECT_FALSE(Registration().EnsureAsync(0, third, {}));
  // Exit 1 is not held and leaves the stale mark in place.
  EXPECT_TRUE(state_.IsStale(kAkId));
}

}  // namespace
}  // namespace kova::game
