/*
 * Tests how TpmRegistration::RunElevated turns gate answers and TPM failures into exit codes,
 * using a fake chip and a scripted HTTPS server. The fixture's Run builds a fresh FakeChip through
 * the factory on every call, and the chip records each persisted handle in a ChipLog the fixture
 * owns. Routes scripted on the server answer register and activate, and the recorded requests show
 * what was sent. The last test checks the code tables in TpmOutcome and CodeOfGateAnswer.
 */
#include "tpm/tpm_registration.h"

#include <gtest/gtest.h>

#include "testkit/net/scripted_server.h"
#include "tpm/gate_json.h"
#include "tpm/tpm_errors.h"
#include "tpm/tpm_outcome.h"

namespace kova::tpm {
namespace {

using testkit::ScriptedRoute;
using testkit::ScriptedServer;

// Gives fixed values whatever the inputs are, so the only thing a test varies is ek_cert, which
// Run can clear to model a TPM without an EK certificate.
class FakeAttestor : public ITpmAttestor {
 public:
  Bytes EkCert() const override { return ek_cert; }
  std::vector<Bytes> EkChain() const override { return {}; }
  AttestationParameters CreateAttestationKey() override { return {public_area, {1}, {2}, {3}}; }
  SecretBytes ActivateCredential(ByteSpan, ByteSpan) override { return SecretBytes(Bytes{9, 9}); }
  Bytes ek_cert{0x30, 0x00};
  Bytes public_area{0xA1, 0xA2};
};

// Counts what the run did with the TPM; PersistAttestationKey may be scripted to fail.
struct ChipLog {
  // Incremented once for each call to the chip factory.
  int opened = 0;
  std::vector<std::uint32_t> persisted;
};

class FakeChip : public ITpmAttestorForRegistration {
 public:
  FakeChip(ChipLog& log, std::function<void()> persist_failure)
      : log_(log), persist_failure_(std::move(persist_failure)) {}
  ITpmAttestor& Attestor() override { return attestor; }
  void PersistAttestationKey(std::uint32_t handle) override {
    // A failure runs before the handle is recorded, so a throwing one leaves persisted unchanged.
    if (persist_failure_) persist_failure_();
    log_.persisted.push_back(handle);
  }
  FakeAttestor attestor;

 private:
  // A reference into the fixture's ChipLog, so the log must outlive every chip.
  ChipLog& log_;
  std::function<void()> persist_failure_;
};

ScriptedRoute Json(int status, const std::string& body) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body};
}

// Pads the JSON with spaces up to padded_to bytes to probe the response size cap: 16384 bytes
// registers and 16385 gives 8. With the default of 0 nothing is added.
std::string RegisterAnswer(std::size_t padded_to = 0) {
  RegisterResponse r{"reg-1", {1, 2, 3}, {4, 5, 6}, 300};
  Bytes json = GateJson::Serialize(r);
  std::string text(json.begin(), json.end());
  if (text.size() < padded_to) text.append(padded_to - text.size(), ' ');
  return text;
}

// Names the AK id that AkIdOf gives for the fake's public area.
std::string ActivateAnswer() { return "{\"ak\":\"" + AkIdOf(FakeAttestor().public_area) + "\"}"; }

class TpmRegistrationTest : public ::testing::Test {
 protected:
  int Run(std::function<void()> persist_failure = nullptr, bool empty_ek = false,
          std::chrono::milliseconds client_timeout = std::chrono::seconds(20),
          std::chrono::milliseconds overall = std::chrono::seconds(60)) {
    // The base URL ends in "//", yet the recorded target is checked below as
    // "/v1/device/register", so the run must join paths without doubling the slash.
    GateConnection gate{server_.BaseUrl() + "//", server_.CaFile(), client_timeout, overall};
    // The build number 2 shows up as sent.build in the register request.
    return TpmRegistration::RunElevated(true, gate, 2, TpmRegistration::kHandle, [&] {
      ++log_.opened;
      auto chip = std::make_unique<FakeChip>(log_, persist_failure);
      if (empty_ek) chip->attestor.ek_cert.clear();
      return chip;
    });
  }

  ScriptedServer server_;
  ChipLog log_;
};

TEST_F(TpmRegistrationTest, GateAnswersBecomeExitCodes) {
  struct Case {
    ScriptedRoute answer;
    int code;
  };
  std::vector<Case> cases = {
      {Json(403, R"({"error":"no","reason":"ek-not-rsa-2048"})"), 27},
      {Json(403, R"({"error":"no","reason":"device-banned"})"), 31},
      {Json(403, R"({"error":"no","reason":"no-such-reason"})"), 1},
      {Json(404, ""), 9},
      {Json(429, ""), 8},
      {Json(503, ""), 8},
      {Json(200, "{"), 1},
      {Json(200, RegisterAnswer(16385)), 8},
  };
  // Each case is a separate run against one route, and the request count checked below equals the
  // number of cases, so every failure stops after the single register request.
  for (const Case& c : cases) {
    server_.Route("/v1/device/register", c.answer);
    EXPECT_EQ(Run(), c.code) << c.answer.status << " " << c.answer.body.substr(0, 60);
  }
  // No case gets as far as keeping a key.
  EXPECT_TRUE(log_.persisted.empty());
  EXPECT_EQ(server_.Requests().size(), cases.size());
}

TEST_F(TpmRegistrationTest, RegistersWithAnAnswerOfExactlyTheCap) {
  server_.Route("/v1/device/register", Json(200, RegisterAnswer(16384)));
  server_.Route("/v1/device/activate", Json(200, ActivateAnswer()));
  EXPECT_EQ(Run(), 0);
  // kHandle is passed in Run, so this also pins its value.
  EXPECT_EQ(log_.persisted, std::vector<std::uint32_t>{0x81010F1C});
  std::vector<testkit::RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/device/register");
  RegisterRequest sent = GateJson::Deserialize<RegisterRequest>(
      Bytes(requests[0].body.begin(), requests[0].body.end()));
  EXPECT_EQ(sent.build, 2u);
  EXPECT_EQ(sent.ek_cert, (Bytes{0x30, 0x00}));
  bool json = false;
  // Passes if any header is Content-Type application/json.
  for (const auto& [name, value] : requests[0].headers) {
    json = json || (name == "Content-Type" && value == "application/json");
  }
  EXPECT_TRUE(json);
}

TEST_F(TpmRegistrationTest, TpmFailuresBecomeExitCodes) {
  server_.Route("/v1/device/register", Json(200, RegisterAnswer()));
  server_.Route("/v1/device/activate", Json(200, ActivateAnswer()));
  // Both gate routes succeed here, so these codes come only from the exception thrown while the
  // key is persisted.
  EXPECT_EQ(Run([] { throw TpmSlotTakenException(0x81010F1C); }), 7);
  EXPECT_EQ(Run([] { throw TpmOwnerAuthSetException(); }), 6);
  EXPECT_EQ(Run([] { throw TpmCommandException("the TPM refused a command", 0x101); }), 1);

  std::size_t sent = server_.Requests().size();
  // An empty EK certificate gives 10 before anything is sent.
  EXPECT_EQ(Run(nullptr, /*empty_ek=*/true), 10);
  EXPECT_EQ(server_.Requests().size(), sent);

  GateConnection gate{server_.BaseUrl(), server_.CaFile()};
  EXPECT_EQ(TpmRegistration::RunElevated(true, gate, 2, TpmRegistration::kHandle,
                                         []() -> std::unique_ptr<ITpmAttestorForRegistration> {
                                           throw TpmUnavailableException("no TPM");
                                         }),
            3);
  int opened = log_.opened;
  // With elevated false the result is 5 and the factory is never called, as the unchanged count
  // shows.
  EXPECT_EQ(TpmRegistration::RunElevated(false, gate, 2, TpmRegistration::kHandle,
                                         [&]() -> std::unique_ptr<ITpmAttestorForRegistration> {
                                           ++log_.opened;
                                           return nullptr;
                                         }),
            5);
  EXPECT_EQ(log_.opened, opened);
}

TEST_F(TpmRegistrationTest, AGateThatDoesNotAnswerInTimeIsUnreachable) {
  // A held route never answers. A 200 ms client timeout gives 8, and so does a 200 ms overall
  // limit with a 20 s client timeout, so either limit ends the run.
  server_.Route("/v1/device/register", {.hold = true});
  EXPECT_EQ(Run(nullptr, false, std::chrono::milliseconds(200)), 8);
  EXPECT_EQ(Run(nullptr, false, std::chrono::seconds(20), std::chrono::milliseconds(200)), 8);
  EXPECT_TRUE(log_.persisted.empty());
}

TEST(TpmOutcomeTest, CodesReasonsAndHeldOutcomes) {
  struct Case {
    std::uint32_t code;
    const char* text;
    const char* meaning;
    bool holds;
  };
  const Case cases[] = {
      {0, "registered", "registered and kept in the TPM", false},
      {3, "no-tpm", "no usable TPM", false},
      {4, "error", "an unknown exit code", false},
      {7, "error", "another program's key holds the handle", true},
      {8, "error", "the gate could not be reached or was busy", false},
      {10, "error", "the TPM has no RSA-2048 EK certificate", true},
      {20, "virtual-tpm", "the gate refused it: virtual-tpm", true},
      {30, "unknown-registration", "the gate refused it: unknown-registration", false},
      {31, "device-banned", "the gate refused it: device-banned", true},
      {32, "error", "an unknown exit code", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TpmOutcome::OfExitCode(c.code), c.text) << c.code;
    EXPECT_EQ(TpmOutcome::Meaning(c.code), c.meaning) << c.code;
    EXPECT_EQ(TpmOutcome::Holds(c.code), c.holds) << c.code;
  }
  // The reason lookup is case sensitive, and an unknown reason gives the largest uint32 value.
  EXPECT_EQ(TpmOutcome::CodeOfRefusal("Virtual-tpm"), 4294967295u);
  EXPECT_EQ(TpmRegistration::CodeOfGateAnswer(403, std::nullopt), 1u);
  // A 403 or a 200 without a reason gives 1, but a 500 gives 8, the unreachable or busy code.
  EXPECT_EQ(TpmRegistration::CodeOfGateAnswer(200, std::nullopt), 1u);
  EXPECT_EQ(TpmRegistration::CodeOfGateAnswer(500, std::nullopt), 8u);
}

}  // namespace
}  // namespace kova::tpm
