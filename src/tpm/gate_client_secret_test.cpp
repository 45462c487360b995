// The activated secret must leave no copy behind in freed memory: every block freed while the
// registration runs is searched for the secret, raw and as base64 text, with the transport the
// test's own and the launcher's own over HTTPS.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "base/crypto/base64.h"
#include "testkit/base/freed_memory_scan.h"
#include "testkit/net/scripted_server.h"
#include "tpm/gate_client.h"
#include "tpm/tpm_registration.h"

namespace kova::tpm {
namespace {

constexpr std::array<std::uint8_t, 33> kSecret = {
    0x5A, 0xC3, 0x17, 0x88, 0x21, 0xF0, 0x3B, 0x9E, 0x64, 0x0D, 0xB2,
    0x4F, 0x7A, 0xE1, 0x36, 0x95, 0xC8, 0x02, 0x5F, 0xAB, 0x70, 0x1C,
    0xD9, 0x43, 0x8E, 0x26, 0xF7, 0x61, 0x0A, 0xBD, 0x34, 0x99, 0xE5};

// The secret as the scan looks for it: its bytes and its base64 text.
std::vector<std::string> Needles() {
  char text[Base64Length(kSecret.size())] = {};
  EncodeBase64To(kSecret, text);
  return {std::string(kSecret.begin(), kSecret.end()), std::string(text, sizeof text)};
}

constexpr std::string_view kRegistered =
    R"({"id":"dev-1","credential":"AAIBAg==","secret":"AAEF","expires_in":60})";

class Attestor : public ITpmAttestor {
 public:
  Bytes EkCert() const override { return {0xEC}; }
  std::vector<Bytes> EkChain() const override { return {}; }
  AttestationParameters CreateAttestationKey() override { return {{0xA1, 0xA2}, {}, {}, {}}; }
  SecretBytes ActivateCredential(ByteSpan, ByteSpan) override { return SecretBytes(kSecret); }
};

// Checks the activation body where it lies, keeping no copy of it.
class Transport : public IGateTransport {
 public:
  explicit Transport(std::string expected_body) : expected_(std::move(expected_body)) {}
  GateResponse PostAsync(std::string_view route, ByteSpan body, CancelToken) override {
    if (route == "/v1/device/register") return Answer(kRegistered);
    body_matched_ =
        std::string_view(reinterpret_cast<const char*>(body.data()), body.size()) == expected_;
    return Answer(R"({"ak":")" + AkIdOf(Bytes{0xA1, 0xA2}) + "\"}");
  }
  bool BodyMatched() const { return body_matched_; }

 private:
  static GateResponse Answer(std::string_view body) {
    return {Bytes(body.begin(), body.end()), 200};
  }
  std::string expected_;
  bool body_matched_ = false;
};

// The activation body the gate must receive.
std::string ActivationBody() { return R"({"id":"dev-1","secret":")" + Needles()[1] + "\"}"; }

// Registers through `transport`; the freed blocks that held the secret meanwhile.
int FreedCopiesOfTheSecret(IGateTransport& transport) {
  Attestor tpm;
  GateClient client(transport, tpm);
  testkit::FreedMemoryScan scan(Needles());
  scan.Start();
  client.RegisterAsync(7, {});
  return scan.Stop();
}

TEST(GateClientSecretTest, NoCopyOfTheActivatedSecretIsFreedUnwiped) {
  Transport transport(ActivationBody());
  EXPECT_EQ(FreedCopiesOfTheSecret(transport), 0);
  EXPECT_TRUE(transport.BodyMatched());
}

// The launcher's HTTPS transport hands libcurl the body where it lies, and libcurl's own buffers
// are scanned too.
TEST(GateClientSecretTest, TheLaunchersTransportKeepsNoCopyOfTheActivationBody) {
  testkit::ScriptedServer gate;
  gate.Route("/v1/device/register", {.status = 200, .body = std::string(kRegistered)});
  gate.Route("/v1/device/activate",
             {.status = 200, .body = R"({"ak":")" + AkIdOf(Bytes{0xA1, 0xA2}) + "\"}"});
  LauncherGateTransport transport(GateConnection{gate.BaseUrl(), gate.CaFile()});
  EXPECT_EQ(FreedCopiesOfTheSecret(transport), 0);
  const auto requests = gate.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, ActivationBody());
}

}  // namespace
}  // namespace kova::tpm
