/*
 * Drives GateHeartbeat on a manual clock against a fake gate and a fake chip, from a thread the
 * fixture starts and joins. Each step advances the clock and then waits until the run sleeps
 * towards a given second, which shows that the beat before it has finished. The checks cover the
 * beat schedule, the failures that skip a beat but keep the run going, the echo and quote-failure
 * paths, and the log lines, including the CPU summary.
 */
#include "gate/heartbeat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "wire/pipe_protocol.h"
#include "testkit/game/log_capture.h"
#include "testkit/tpm/fake_chip.h"
#include "testkit/tpm/fake_gate.h"
#include "testkit/updater/test_folder.h"

namespace kova::gate {
namespace {

using ::testing::ElementsAre;
using testkit::FakeChip;
using testkit::FakeGate;
using testkit::ScriptedRoute;
using namespace std::chrono_literals;

// A JSON answer that the fake gate gives on a scripted route.
ScriptedRoute Reply(int status, std::string body) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body};
}

class HeartbeatTest : public ::testing::Test {
 protected:
  // With no key on the chip, every beat that gets a nonce is an echo unless a test sets another
  // view.
  HeartbeatTest() {
    chip_->view = tpm::ChipView(tpm::ChipState::kNoKey, std::nullopt, "no key at 0x81010f1c");
  }
  // Cancels and joins, so a failed assertion never leaves the run thread behind.
  ~HeartbeatTest() override { Stop(); }

  void Start(std::string account = "Player") {
    // Recorded before the thread starts, so every "seconds after the start" in SleepsUntil counts
    // from the same instant as the run.
    start_ = clock_.SteadyNow();
    run_ = std::thread(
        [this, account] { heartbeat_.RunAsync(account, nonce_, channel_, cancel_.Token()); });
  }
  void Stop() {
    cancel_.Cancel();
    if (run_.joinable()) run_.join();
  }
  // Waits until the run sleeps towards `at` (seconds after the start).
  void SleepsUntil(std::chrono::seconds at) { ASSERT_TRUE(timers_.WaitForPendingAt(start_ + at)); }
  std::vector<std::string> Lines() { return capture_.Texts("heartbeat"); }

  FakeGate gate_{""};
  testkit::LogCapture capture_;
  updater::TestFolder folder_;
  ManualClock clock_;
  TimerService timers_{clock_};
  std::shared_ptr<FakeChip> chip_ = std::make_shared<FakeChip>();
  // The summary reports this value minus its first reading; for example, 1420 - 1000 gives 420 ms.
  std::int64_t cpu_ms_ = 1000;
  // The extra slashes after the base must not double up in the nonce URL; the first check of the
  // next test relies on this.
  GateHeartbeat heartbeat_{gate_.BaseUrl() + "//",
                           chip_,
                           TpmState::ForThisUser(folder_.path()),
                           capture_.Log(),
                           timers_,
                           std::make_unique<GateHttp>(GateHttp::Options{gate_.CaFile()}),
                           [this] { return std::chrono::milliseconds(cpu_ms_); }};
  std::array<std::uint8_t, 16> nonce_{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  HeartbeatChannel channel_;
  CancelSource cancel_;
  SteadyTime start_;
  std::thread run_;
};

TEST_F(HeartbeatTest, EchoBeatsOnScheduleAndFailedBeatsDoNotStopTheRun) {
  EXPECT_EQ(heartbeat_.NonceUrl(), gate_.BaseUrl() + "v1/heartbeat/nonce");
  Start();
  ASSERT_TRUE(timers_.WaitForPending(1));
  // One millisecond short of the first delay, no nonce has been asked for yet.
  clock_.Advance(29999ms);
  EXPECT_EQ(gate_.RequestsTo("/v1/heartbeat/nonce"), 0u);
  clock_.Advance(1ms);
  SleepsUntil(90s);
  ASSERT_EQ(gate_.HeartbeatNonces().size(), 1u);
  // The account is sent in its normalised, lower-case form.
  EXPECT_EQ(gate_.RecordedRequests().back().body, R"({"account":"player"})");
  std::optional<std::vector<std::uint8_t>> frame = channel_.TryTake();
  ASSERT_TRUE(frame);
  std::optional<game::Frame> decoded;
  std::string problem;
  EXPECT_TRUE(game::PipeProtocol::TryDecodeBeat(*frame, static_cast<std::int64_t>(frame->size()),
                                                game::WireLayout::Current(), decoded, problem))
      << problem;
  const std::string answer = R"({"nonce":")" + gate_.HeartbeatNonces()[0] + "\"}";
  // The expected echo carries the launch nonce, the gate's nonce, a zero key id, and an empty
  // quote and signature.
  std::vector<std::uint8_t> expected = game::PipeProtocol::EncodeBeat(
      nonce_, *GateHeartbeat::ParseNonce(std::vector<std::uint8_t>(answer.begin(), answer.end())),
      std::array<std::uint8_t, 32>{}, {}, {}, game::WireLayout::Current());
  EXPECT_EQ(*frame, expected);

  // A nonce in upper-case hex, one too short, and a gate that does not answer fail their beats.
  gate_.Script("/v1/heartbeat/nonce", Reply(200, R"({"nonce":")" + std::string(64, 'A') + "\"}"));
  clock_.Advance(60s);
  SleepsUntil(150s);
  gate_.Script("/v1/heartbeat/nonce", Reply(200, R"({"nonce":")" + std::string(62, 'a') + "\"}"));
  clock_.Advance(60s);
  SleepsUntil(210s);
  gate_.Script("/v1/heartbeat/nonce", Reply(503, "{}"));
  clock_.Advance(60s);
  SleepsUntil(270s);
  // A held route never answers, so only the 15 s request limit ends beat 5 (270 s to 285 s).
  gate_.Script("/v1/heartbeat/nonce", {.hold = true});
  clock_.Advance(60s);
  SleepsUntil(285s);  // the request's own limit
  clock_.Advance(15s);
  SleepsUntil(330s);  // the next beat still starts 60 s after this one did
  gate_.Unscript("/v1/heartbeat/nonce");
  clock_.Advance(45s);
  SleepsUntil(390s);
  EXPECT_TRUE(channel_.TryTake());
  cpu_ms_ = 1420;
  Stop();
  EXPECT_FALSE(channel_.Take(CancelToken::None()));  // closed
  EXPECT_THAT(Lines(),
              ElementsAre("beat 1 echo (gate 0 ms, quote 0 ms)",
                          "beat 2 skipped: the gate's heartbeat nonce was not 64 lower-case hex",
                          "beat 3 skipped: the gate's heartbeat nonce was not 64 lower-case hex",
                          "beat 4 skipped: the gate's heartbeat nonce answered 503 "
                          "ServiceUnavailable",
                          "beat 5 skipped: the gate did not answer in 15 s",
                          "beat 6 echo (gate 0 ms, quote 0 ms)",
                          "6 beats (0 signed, 2 echo, 4 failed); launcher CPU 420 ms over 330 s "
                          "(0.127 %)"));
}

// The first quote advances the clock by 70 s, so beat 1 runs from 30 s to 100 s. The fake key's
// quote never verifies, so both beats log a skip.
TEST_F(HeartbeatTest, ABeatThatTookSeventySecondsIsFollowedAtOnce) {
  chip_->view = tpm::ChipView(tpm::ChipState::kOurKey, std::vector<std::uint8_t>(24, 7), "key");
  chip_->during_quote = [this] {
    if (chip_->quotes == 1) clock_.Advance(70s);
  };
  Start();
  ASSERT_TRUE(timers_.WaitForPending(1));
  clock_.Advance(30s);
  // Beat 1 ends at 100 s; beat 2 starts at once and sleeps until 160 s.
  SleepsUntil(160s);
  EXPECT_EQ(gate_.HeartbeatNonces().size(), 2u);
  Stop();
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("beat 1 skipped: the TPM's quote does not verify ("));
  EXPECT_THAT(lines[1], ::testing::StartsWith("beat 2 skipped: the TPM's quote does not verify ("));
}

// A cancel before the first beat still logs the summary. Zero seconds make the share "0 %" rather
// than a division by zero.
TEST_F(HeartbeatTest, ACancelDuringTheFirstWaitAndAnAccountTheGateDoesNotTakeSendNothing) {
  Start();
  ASSERT_TRUE(timers_.WaitForPending(1));
  Stop();
  EXPECT_FALSE(channel_.Take(CancelToken::None()));
  EXPECT_THAT(Lines(), ElementsAre("0 beats (0 signed, 0 echo, 0 failed); launcher CPU 0 ms over "
                                   "0 s (0 %)"));

  HeartbeatChannel other;
  // A 46-character name is refused by the normaliser, so no request is made and the channel is
  // closed.
  heartbeat_.RunAsync(std::string(46, 'a'), nonce_, other, CancelToken::None());
  EXPECT_FALSE(other.Take(CancelToken::None()));
  EXPECT_EQ(Lines().back(), "the account name is not one the gate takes; none sent");
  EXPECT_EQ(gate_.RequestsTo("/v1/heartbeat/nonce"), 0u);
}

}  // namespace
}  // namespace kova::gate
