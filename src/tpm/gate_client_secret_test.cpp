// The activated secret must leave no copy behind in freed memory: every block freed while the
// registration runs is searched for the secret, raw and as base64 text, with the transport the
// test's own and the launcher's own over HTTPS.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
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
  Transport(const std::string& expected_body, bool& body_matched)
      : expected_(expected_body), body_matched_(body_matched) {}
  GateResponse PostAsync(std::string_view route, ByteSpan body, CancelToken) override {
    if (route == "/v1/device/register") return Answer(kRegistered);
    body_matched_ =
        std::string_view(reinterpret_cast<const char*>(body.data()), body.size()) == expected_;
    return Answer(R"({"ak":")" + AkIdOf(Bytes{0xA1, 0xA2}) + "\"}");
  }

 private:
  static GateResponse Answer(std::string_view body) {
    return {Bytes(body.begin(), body.end()), 200};
  }
  const std::string& expected_;
  bool& body_matched_;
};

// The activation body the gate must receive.
std::string ActivationBody() { return R"({"id":"dev-1","secret":")" + Needles()[1] + "\"}"; }

// Registers through the transport that `make_transport` gives, then destroys it (closing its
// connections, when libcurl and the TLS library free their buffers); the freed blocks that held
// the secret meanwhile, every free the build can see.
int FreedCopiesOfTheSecret(const std::function<std::unique_ptr<IGateTransport>()>& make_transport) {
  Attestor tpm;
  testkit::FreedMemoryScan scan(Needles(), /*every_free=*/true);
  scan.Start();
  {
    std::unique_ptr<IGateTransport> transport = make_transport();
    GateClient client(*transport, tpm);
    client.RegisterAsync(7, {});
  }
  return scan.Stop();
}

TEST(GateClientSecretTest, NoCopyOfTheActivatedSecretIsFreedUnwiped) {
  const std::string expected = ActivationBody();
  bool body_matched = false;
  EXPECT_EQ(
      FreedCopiesOfTheSecret([&] { return std::make_unique<Transport>(expected, body_matched); }),
      0);
  EXPECT_TRUE(body_matched);
}

// The launcher's HTTPS transport hands libcurl the body where it lies, and libcurl's and the TLS
// library's own buffers are scanned too.
TEST(GateClientSecretTest, TheLaunchersTransportKeepsNoCopyOfTheActivationBody) {
  testkit::ScriptedServer gate;
  gate.Route("/v1/device/register", {.status = 200, .body = std::string(kRegistered)});
  gate.Route("/v1/device/activate",
             {.status = 200, .body = R"({"ak":")" + AkIdOf(Bytes{0xA1, 0xA2}) + "\"}"});
  EXPECT_EQ(FreedCopiesOfTheSecret([&] {
              return std::make_unique<LauncherGateTransport>(
                  GateConnection{gate.BaseUrl(), gate.CaFile()});
            }),
            0);
  const auto requests = gate.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, ActivationBody());
}

}  // namespace
}  // namespace kova::tpm
