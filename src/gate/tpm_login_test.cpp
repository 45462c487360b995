/*
 * Tests TpmLogin against a fake gate and a fake chip. Each quiet failure of AttestAsync gives no
 * block, adds at most one line in the "gate ticket" log category, and requests the nonce route
 * only when the case reaches that step. The refusal test checks that Refused marks keys stale and
 * clears held codes in the TPM state file. The fixture builds one TpmLogin over the fake chip, a
 * state file in a temporary folder and a clock fixed at now_.
 */
#include "gate/tpm_login.h"

#include <gtest/gtest.h>

#include "base/crypto/base64.h"
#include "testkit/game/log_capture.h"
#include "testkit/tpm/fake_chip.h"
#include "testkit/tpm/fake_gate.h"
#include "testkit/updater/test_folder.h"

namespace kova::gate {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testkit::FakeGate;
using testkit::ScriptedRoute;

using testkit::FakeChip;

// Every scripted answer is labelled JSON, so a failing case turns on status and body alone.
ScriptedRoute Route(int status, std::string body) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body};
}

// The decoded nonce is `size` bytes long, so 31 and 33 fall on either side of the 32 that are
// required.
std::string NonceOf(std::size_t size) {
  return R"({"nonce":")" + EncodeBase64(Bytes(size, 0x5A)) + R"(","expires_in":60})";
}

class TpmLoginTest : public ::testing::Test {
 protected:
  // Probes the chip first and passes its view on, with build 2 and no cancel.
  std::optional<tpm::AttestBlock> Attest(std::string_view account = "Player") {
    return login_.AttestAsync(http_, gate_.BaseUrl(), account, 2, chip_->Probe(CancelToken::None()),
                              CancelToken::None());
  }
  std::vector<std::string> Lines(std::string_view category = "gate ticket") {
    return capture_.Texts(category);
  }

  FakeGate gate_{""};
  GateHttp http_{GateHttp::Options{gate_.CaFile()}};
  testkit::LogCapture capture_;
  updater::TestFolder folder_;
  TpmState state_{TpmState::ForThisUser(folder_.path())};
  std::shared_ptr<FakeChip> chip_ = std::make_shared<FakeChip>();
  UtcTime now_ = FromUnixMillis(1'700'000'000'000);
  // Declared last because members are built in declaration order, so chip_, state_ and capture_
  // exist before login_ takes them; the clock reads now_ at each call, and login_'s TpmState has
  // the same path as state_, so marks made through state_ are seen by login_.
  TpmLogin login_{chip_, state_, capture_.Log(), [this] { return now_; }};
};

TEST_F(TpmLoginTest, QuietFailuresGiveNoAttestBlock) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string account;
    bool asks_nonce;
    std::string line;  // empty: no line at all
  } cases[] = {
      {"no key",
       [&] {
         // A chip without a key ends the attempt before the gate is asked, and without a log line.
         chip_->view = {tpm::ChipState::kNoKey, std::nullopt, "no key"};
       },
       "Player", false, ""},
      {"stale key", [&] { state_.MarkStale(chip_->view.AkId(), now_); }, "Player", false,
       "the gate does not know this PC's key; no attestation until it is registered again"},
      {"long account", [] {}, std::string(46, 'a'), false,
       "the account name cannot be quoted over; no attestation"},
      {"blank in account", [] {}, "two words", false,
       "the account name cannot be quoted over; no attestation"},
      {"no nonce route", [&] { gate_.Script("/v1/ticket/nonce", Route(404, "")); }, "Player", true,
       "the gate attests nothing (no nonce route); no attestation"},
      {"nonce refused", [&] { gate_.Script("/v1/ticket/nonce", Route(429, "{}")); }, "Player",
       true, "the gate's nonce answered 429 TooManyRequests; no attestation"},
      {"short nonce", [&] { gate_.Script("/v1/ticket/nonce", Route(200, NonceOf(31))); }, "Player",
       true, "the gate's nonce was not 32 bytes; no attestation"},
      {"long nonce", [&] { gate_.Script("/v1/ticket/nonce", Route(200, NonceOf(33))); }, "Player",
       true, "the gate's nonce was not 32 bytes; no attestation"},
      {"hex nonce",
       [&] {
         gate_.Script("/v1/ticket/nonce",
                      Route(200, R"({"nonce":")" + std::string(64, 'a') + R"("})"));
       },
       "Player", true, "the gate's nonce was not 32 bytes; no attestation"},
      {"nonce answer too long",
       [&] {
         std::string body = NonceOf(32);
         // Pads with blanks before the closing brace until the body is 4097 bytes; the JSON still
         // holds a valid 32-byte nonce, yet the answer is rejected with the wrong-size line.
         body.insert(body.size() - 1, 4097 - body.size(), ' ');
         gate_.Script("/v1/ticket/nonce", Route(200, body));
       },
       "Player", true, "the gate's nonce was not 32 bytes; no attestation"},
      {"nonce route closes",
       [&] { gate_.Script("/v1/ticket/nonce", {.body = "{\"nonce\"", .close_after = 2}); },
       "Player", true, "the gate's nonce could not be fetched: HttpRequestException: "},
      {"key changed", [&] { chip_->fail = true; }, "Player", true,
       "the TPM could not quote: InvalidOperationException: the key at 0x81010f1c changed since "
       "it was read; no attestation"},
      {"quote does not verify", [] {}, "Player", true, "the TPM's quote does not verify ("},
  };
  // Chip, state and nonce script are reset so no case leaks into the next; the counts are taken
  // after arranging, so only the change made by this attempt is checked.
  for (const Case& c : cases) {
    *chip_ = FakeChip();
    state_.Clear();
    gate_.Unscript("/v1/ticket/nonce");
    c.arrange();
    std::size_t lines = Lines().size();
    std::size_t nonces = gate_.RequestsTo("/v1/ticket/nonce");
    EXPECT_FALSE(Attest(c.account)) << c.name;
    EXPECT_EQ(gate_.RequestsTo("/v1/ticket/nonce"), nonces + (c.asks_nonce ? 1 : 0)) << c.name;
    if (c.line.empty()) {
      EXPECT_EQ(Lines().size(), lines) << c.name;
    } else {
      ASSERT_EQ(Lines().size(), lines + 1) << c.name;
      // Only a prefix is compared, because some lines go on with exception text or the quote's
      // details.
      EXPECT_EQ(Lines().back().substr(0, c.line.size()), c.line) << c.name;
    }
  }
  // The nonce request is an empty POST.
  for (const auto& r : gate_.RecordedRequests()) {
    // Covers every request recorded across all the cases above.
    EXPECT_EQ(r.method, "POST");
    EXPECT_TRUE(r.body.empty());
    for (const auto& [name, value] : r.headers) EXPECT_NE(name, "Content-Type");
  }
}

// Refused with an empty key id marks nothing; with a key id it marks that key stale.
TEST_F(TpmLoginTest, RefusalsMarkTheKeyStaleOrClearAHeldAttestsNothing) {
  const std::string ak(64, 'c');
  login_.Refused("unknown-ak", "");
  EXPECT_FALSE(state_.IsStale(ak));
  login_.Refused("unknown-ak", ak);
  EXPECT_TRUE(state_.IsStale(ak));
  EXPECT_EQ(Lines("tpm").back(),
            "the gate does not know this PC's key; the next Play registers it again");

  struct Case {
    std::uint32_t held_code;
    std::string ak_id;
    bool cleared;
  } cases[] = {{9, "", true}, {9, ak, false}, {4, "", false}};
  for (const Case& c : cases) {
    // A held Record writes "error <seconds> - <code>", so HeldCode reads the code back before
    // Refused acts on it.
    state_.Record("error", c.held_code, true, now_, "");
    login_.Refused("attestation-required", c.ak_id);
    // An "attestation-required" refusal clears the held code only when no key id comes with it and
    // the held code is 9; -1 is HeldCode's answer for no code.
    EXPECT_EQ(state_.HeldCode(), c.cleared ? -1 : static_cast<std::int32_t>(c.held_code));
  }
  EXPECT_EQ(Lines("tpm").back(),
            "the gate now requires attestation; the next Play registers this PC");
  state_.Record("error", 9, true, now_, "");
  // A "bad-quote" refusal leaves a held code of 9 in place.
  login_.Refused("bad-quote", "");
  EXPECT_EQ(state_.HeldCode(), 9);
}

}  // namespace
}  // namespace kova::gate
