// The login flows against the fake gate with a software TPM that holds the registered AK.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "wire/pipe_protocol.h"
#include "gate/heartbeat.h"
#include "gate/ticket_source.h"
#include "gate/tpm_login.h"
#include "testkit/game/log_capture.h"
#include "testkit/tpm/fake_gate.h"
#include "testkit/tpm/holding_tpm.h"
#include "testkit/tpm/software_tpm.h"
#include "testkit/updater/test_folder.h"
#include "tpm/tpm_command.h"
#include "tpm/tpm_registration.h"

namespace kova::gate {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testkit::FakeGate;
using namespace std::chrono_literals;

class GateTpmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // All setup below needs the software TPM, so this check comes first.
    KOVA_REQUIRE_SOFTWARE_TPM();
    tpm_.emplace();
    // KOVA_TPM is set before registration and before any chip call. TearDown unsets it, so later
    // tests do not inherit it.
    setenv("KOVA_TPM", tpm_->DeviceSetting().c_str(), 1);
    // The gate is built with the software TPM's issuer certificate, which lets it accept that
    // TPM's registration.
    gate_.emplace(testkit::SoftwareTpm::IssuerCertificatePem());
    tpm::GateConnection connection{gate_->BaseUrl(), gate_->CaFile()};
    // Registers the AK against this gate and requires exactly one registered key. The tests below
    // read Registered()[0] as the PC's key id.
    ASSERT_EQ(tpm::TpmRegistration::RunElevated(true, connection, 2, tpm::WindowsTpmChip::kAkHandle,
                                                &tpm::TpmRegistration::OpenChip),
              0);
    ASSERT_EQ(gate_->Registered().size(), 1u);
    // A fixed instant keeps the login from depending on the wall clock.
    login_ = std::make_shared<TpmLogin>(chip_, state_, capture_.Log(),
                                        [] { return FromUnixMillis(1'700'000'000'000); });
  }
  void TearDown() override { unsetenv("KOVA_TPM"); }

  // Every source shares login_, and through it state_. A key marked stale through one gate's
  // source is therefore stale for the others too.
  HttpTicketSource Source(FakeGate& gate) {
    return HttpTicketSource(gate.BaseUrl(), 2, capture_.Log(), timers_,
                            std::make_shared<GateHttp>(GateHttp::Options{gate.CaFile()}), login_);
  }
  // Read as binary so that HasSubstr can look for secrets anywhere in the log file.
  std::string WholeLog() {
    std::ifstream in(capture_.Log().Path(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  std::optional<testkit::SoftwareTpm> tpm_;
  std::optional<FakeGate> gate_;
  testkit::LogCapture capture_;
  updater::TestFolder folder_;
  // Declared after folder_ because members initialise in declaration order, and this one needs
  // folder_'s path. timers_ follows clock_ for the same reason.
  TpmState state_{TpmState::ForThisUser(folder_.path())};
  std::shared_ptr<tpm::WindowsTpmChip> chip_ = std::make_shared<tpm::WindowsTpmChip>();
  std::shared_ptr<TpmLogin> login_;
  ManualClock clock_;
  TimerService timers_{clock_};
};

TEST_F(GateTpmTest, AttestedTicketsAndAnUnknownKeyMarkedStale) {
  // Probe, Forget and Fetch each ask this gate; the asks are checked in TicketAsks order.
  HttpTicketSource source = Source(*gate_);
  EXPECT_EQ(source.ProbeAsync("Player", CancelToken::None()).first, TicketProbe::Accepted);
  ASSERT_EQ(gate_->TicketAsks().size(), 1u);
  EXPECT_TRUE(gate_->TicketAsks()[0].attested);
  EXPECT_EQ(gate_->TicketAsks()[0].refusal, "");  // the gate's own quote check passed
  EXPECT_EQ(capture_.Texts("gate ticket").back(),
            "before the start: the gate gave a ticket (attested): it knows this PC's key; it is "
            "kept for the login (it lives 60s)");
  // A fetch without the held ticket is attested too, with a fresh nonce.
  source.Forget();
  SecretBytes ticket = source.FetchAsync("Player", CancelToken::None());
  EXPECT_TRUE(gate_->TicketAsks().back().attested);
  EXPECT_EQ(gate_->TicketAsks().back().refusal, "");

  // Another gate does not know the key: the probe says so and the key is marked stale.
  FakeGate stranger{""};
  HttpTicketSource elsewhere = Source(stranger);
  EXPECT_EQ(elsewhere.ProbeAsync("Player", CancelToken::None()).first, TicketProbe::UnknownAk);
  EXPECT_EQ(capture_.Texts("gate ticket").back(),
            "before the start: the gate answered 403 Forbidden unknown-ak (attested): it does not "
            "know this PC's key, which is registered again before the game starts");
  const std::string ak_id = gate_->Registered()[0];
  EXPECT_TRUE(state_.IsStale(ak_id));
  EXPECT_EQ(capture_.Texts("tpm").back(),
            "the gate does not know this PC's key; the next Play registers it again");
  // The stale key is not used again: the next ticket is asked unattested, without a nonce.
  std::size_t nonces = stranger.RequestsTo("/v1/ticket/nonce");
  EXPECT_EQ(elsewhere.ProbeAsync("Player", CancelToken::None()).first, TicketProbe::Accepted);
  EXPECT_EQ(stranger.RequestsTo("/v1/ticket/nonce"), nonces);
  EXPECT_FALSE(stranger.TicketAsks().back().attested);

  // Neither gate's issued tickets may appear anywhere in the launcher's log.
  std::string log = WholeLog();
  for (FakeGate* gate : {&*gate_, &stranger}) {
    for (const auto& ask : gate->TicketAsks()) {
      if (!ask.ticket.empty()) {
        EXPECT_THAT(log, Not(HasSubstr(ask.ticket)));
      }
    }
  }
}

TEST_F(GateTpmTest, HeartbeatSignsWithTheRegisteredKeyUntilItIsMarkedStale) {
  GateHeartbeat heartbeat(gate_->BaseUrl(), chip_, state_, capture_.Log(), timers_,
                          std::make_unique<GateHttp>(GateHttp::Options{gate_->CaFile()}));
  std::array<std::uint8_t, 16> nonce{};
  HeartbeatChannel channel;
  CancelSource cancel;
  const SteadyTime start = clock_.SteadyNow();
  std::thread run([&] { heartbeat.RunAsync("Player", nonce, channel, cancel.Token()); });
  // The first pending timer is the first-delay sleep. Advancing 30 s starts beat 1, and the
  // pending sleep towards 90 s means beat 1 has finished.
  ASSERT_TRUE(timers_.WaitForPending(1));
  clock_.Advance(30s);
  ASSERT_TRUE(timers_.WaitForPendingAt(start + 90s));
  std::optional<std::vector<std::uint8_t>> frame = channel.TryTake();
  ASSERT_TRUE(frame);

  // The gate's own check of the quote in the BEAT (header, quote, RSA signature of 262 bytes).
  const std::size_t signature_size = 6 + 256;
  ASSERT_GT(frame->size(), game::kBeatHeaderLength + signature_size);
  std::vector<std::uint8_t> quote(frame->begin() + game::kBeatHeaderLength,
                                  frame->end() - signature_size);
  std::vector<std::uint8_t> signature(frame->end() - signature_size, frame->end());
  std::optional<tpm::Bytes> ak_public = chip_->Probe(CancelToken::None()).AkPublic();
  ASSERT_TRUE(ak_public);
  // The gate hands out the nonce as 64 hex digits, and these are turned back into its 32 bytes for
  // the quote check.
  std::vector<std::uint8_t> gate_nonce(32);
  const std::string hex = gate_->HeartbeatNonces()[0];
  for (std::size_t i = 0; i < 32; ++i) {
    gate_nonce[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  // The normalised account ("player") is part of the quoted data, so "Player" here would fail the
  // check.
  EXPECT_EQ(FakeGate::CheckQuote(*ak_public, quote, signature,
                                 FakeGate::HeartbeatData(gate_nonce, "player")),
            std::nullopt);

  // Marked stale while the game runs: the next beat is an echo.
  state_.MarkStale(gate_->Registered()[0], clock_.UtcNow());
  clock_.Advance(60s);
  ASSERT_TRUE(timers_.WaitForPendingAt(start + 150s));
  cancel.Cancel();
  run.join();
  std::vector<std::string> lines = capture_.Texts("heartbeat");
  ASSERT_EQ(lines.size(), 3u);
  // The ms values are zero because the manual clock does not move during a request.
  EXPECT_THAT(lines[0], ::testing::MatchesRegex("beat 1 signed \\(gate 0 ms, quote 0 ms\\)"));
  EXPECT_EQ(lines[1], "beat 2 echo (gate 0 ms, quote 0 ms)");
  EXPECT_THAT(lines[2], ::testing::StartsWith("2 beats (1 signed, 1 echo, 0 failed)"));
  std::string log = WholeLog();
  for (const std::string& given : gate_->HeartbeatNonces()) EXPECT_THAT(log, Not(HasSubstr(given)));
}

// A TPM that holds the quote keeps neither the attestation nor the heartbeat from ending at their
// cancel, and neither takes the cancel for a failure of the TPM.
TEST_F(GateTpmTest, ACancelEndsTheTicketsAttestationWhileTheTpmHoldsTheQuote) {
  // The software TPM holds every TPM_CC_Quote command while the InUse guard lives, so the quote
  // stays in progress until the cancel.
  testkit::HoldingTpm held(*tpm_, tpm::TPM_CC_Quote);
  TpmLogin login(std::make_shared<tpm::WindowsTpmChip>(), state_, capture_.Log(),
                 [] { return FromUnixMillis(1'700'000'000'000); });
  GateHttp http(GateHttp::Options{gate_->CaFile()});
  CancelSource cancel;
  std::future<std::optional<tpm::AttestBlock>> attested;
  const testkit::HoldingTpm::InUse in_use(held);

  attested = std::async(std::launch::async, [&] {
    return login.Attest(http, gate_->BaseUrl(), "Player", 2, cancel.Token());
  });
  // One held quote means the attestation already has its gate nonce and is waiting in the TPM.
  ASSERT_TRUE(held.WaitForHeld(1));
  cancel.Cancel();
  ASSERT_TRUE(attested.wait_for(60s) == std::future_status::ready)
      << "the attestation waited for the TPM after its cancel";
  EXPECT_THROW(attested.get(), OperationCancelled);
  // One nonce was asked for, and no ticket line was written, because the cancel came before the
  // ticket request.
  EXPECT_EQ(gate_->RequestsTo("/v1/ticket/nonce"), 1u);
  EXPECT_THAT(capture_.Texts("gate ticket"), ::testing::IsEmpty());
}

TEST_F(GateTpmTest, ACancelEndsTheHeartbeatWhileTheTpmHoldsTheQuote) {
  testkit::HoldingTpm held(*tpm_, tpm::TPM_CC_Quote);
  GateHeartbeat heartbeat(gate_->BaseUrl(), std::make_shared<tpm::WindowsTpmChip>(), state_,
                          capture_.Log(), timers_,
                          std::make_unique<GateHttp>(GateHttp::Options{gate_->CaFile()}));
  std::array<std::uint8_t, 16> nonce{};
  HeartbeatChannel channel;
  CancelSource cancel;
  std::future<void> run;
  const testkit::HoldingTpm::InUse in_use(held);

  run = std::async(std::launch::async,
                   [&] { heartbeat.RunAsync("Player", nonce, channel, cancel.Token()); });
  ASSERT_TRUE(timers_.WaitForPending(1));
  // Advancing past the first delay starts beat 1, which asks for a nonce and then blocks in the
  // held quote.
  clock_.Advance(30s);
  ASSERT_TRUE(held.WaitForHeld(1));
  cancel.Cancel();
  ASSERT_TRUE(run.wait_for(60s) == std::future_status::ready)
      << "the heartbeat waited for the TPM after its cancel";
  // Rethrows anything other than a cancel of its own token. A clean return shows that the cancel
  // ended the run quietly.
  run.get();
  // BeatAsync rethrew the cancel before ++beats, so the held beat is not counted, and nothing
  // reaches the channel.
  EXPECT_THAT(
      capture_.Texts("heartbeat"),
      ::testing::ElementsAre(::testing::StartsWith("0 beats (0 signed, 0 echo, 0 failed)")));
  EXPECT_FALSE(channel.TryTake());
}

}  // namespace
}  // namespace kova::gate
