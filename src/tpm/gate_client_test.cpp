/*
 * Drives GateClient through a scripted transport and a fake TPM. The tests check the exact JSON
 * posted, the credential handed to the TPM, and which failures become GateException and which pass
 * through unchanged. The fake AK's public area is A1 A2, so each test can compute the expected id
 * with AkIdOf.
 */
#include "tpm/gate_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "tpm/gate_json.h"

namespace kova::tpm {
namespace {

using ::testing::ElementsAre;

// Records every post before answering, then returns the queued answers in order. An empty queue
// throws TimeoutException.
class FakeTransport : public IGateTransport {
 public:
  struct Post {
    std::string route;
    std::string body;
  };
  GateResponse PostAsync(std::string_view route, ByteSpan body, CancelToken) override {
    posts.push_back({std::string(route), std::string(body.begin(), body.end())});
    if (answers.empty()) throw TimeoutException("no answer scripted");
    GateResponse next = answers.front();
    answers.pop_front();
    return next;
  }
  std::deque<GateResponse> answers;
  std::vector<Post> posts;
};

// Returns fixed one-byte AK parts and the secret 09 09 09, and keeps the credential and secret it
// was given.
class RecordingAttestor : public ITpmAttestor {
 public:
  Bytes EkCert() const override { return {0xEC}; }
  std::vector<Bytes> EkChain() const override { return chain; }
  AttestationParameters CreateAttestationKey() override {
    return {{0xA1, 0xA2}, {0xD0}, {0xC0}, {0x51}};
  }
  SecretBytes ActivateCredential(ByteSpan credential, ByteSpan secret) override {
    activated_with = {Bytes(credential.begin(), credential.end()),
                      Bytes(secret.begin(), secret.end())};
    return SecretBytes(Bytes{9, 9, 9});
  }
  std::vector<Bytes> chain;
  std::vector<Bytes> activated_with;
};

GateResponse GateResponseOf(int status, std::string_view body) {
  return {Bytes(body.begin(), body.end()), status};
}

const char* const kRegistered =
    R"({"id":"dev-1","credential":"AAIBAg==","secret":"AAEF","expires_in":60})";

TEST(GateClientTest, RegistersAndActivates) {
  FakeTransport transport;
  RecordingAttestor tpm;
  tpm.chain = {{0xCA}};
  // SHA-256 of A1 A2, the fake AK's public area, in lower-case hex.
  const std::string ak_id = "ffe401e7d4ba2ceef77f414bbf2f98009b84adf067c8af74542de61bf6b6ef69";
  EXPECT_EQ(AkIdOf(Bytes{0xA1, 0xA2}), ak_id);
  transport.answers = {GateResponseOf(200, kRegistered),
                       GateResponseOf(200, R"({"ak":")" + ak_id + "\"}")};
  GateClient client(transport, tpm);
  EXPECT_EQ(client.RegisterAsync(42, {}), ak_id);

  ASSERT_EQ(transport.posts.size(), 2u);
  EXPECT_EQ(transport.posts[0].route, "/v1/device/register");
  // Byte fields are padded standard base64: 0xEC is "7A==", the chain's 0xCA is "yg==" and the
  // public area A1 A2 is "oaI=". Keys appear in the order the writer puts them.
  EXPECT_EQ(transport.posts[0].body,
            R"({"build":42,"ek_cert":"7A==","ek_chain":["yg=="],"ak":{"public":"oaI=",)"
            R"("create_data":"0A==","create_attestation":"wA==","create_signature":"UQ=="}})");
  // The gate's base64 credential and secret reach the TPM decoded, with their size prefixes still
  // in place.
  EXPECT_THAT(tpm.activated_with, ElementsAre(Bytes{0, 2, 1, 2}, Bytes{0, 1, 5}));
  EXPECT_EQ(transport.posts[1].route, "/v1/device/activate");
  // The released secret 09 09 09 goes back as "CQkJ".
  EXPECT_EQ(transport.posts[1].body, R"({"id":"dev-1","secret":"CQkJ"})");
}

TEST(GateClientTest, LeavesAnEmptyChainOut) {
  FakeTransport transport;
  RecordingAttestor tpm;
  // A 403 on register ends the run, so only the first post exists. Its body, built from an empty
  // chain, must have no ek_chain key.
  transport.answers = {GateResponseOf(403, "")};
  EXPECT_THROW(GateClient(transport, tpm).RegisterAsync(1, {}), GateException);
  EXPECT_EQ(transport.posts[0].body.find("ek_chain"), std::string::npos);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(GateClientTest, RefusalsCarryStatusReasonAndStep) {
  const std::string ak_id = AkIdOf(Bytes{0xA1, 0xA2});
  struct Case {
    std::vector<GateResponse> answers;
    int status;
    std::optional<std::string> reason;
    std::string message;
  };
  // A JSON reason is appended to the message, while empty, HTML and null bodies give no reason. A
  // 201 is still a refusal, and a refusal on activate names that step. A correct id in upper case
  // is refused with the status of the activate answer.
  const Case cases[] = {
      {{GateResponseOf(403, R"({"error":"refused","reason":"unknown-issuer"})")},
       403,
       "unknown-issuer",
       "register refused: 403 unknown-issuer"},
      {{GateResponseOf(403, "")}, 403, std::nullopt, "register refused: 403"},
      {{GateResponseOf(403, "<html>forbidden</html>")}, 403, std::nullopt, "register refused: 403"},
      {{GateResponseOf(403, "null")}, 403, std::nullopt, "register refused: 403"},
      {{GateResponseOf(201, kRegistered)}, 201, std::nullopt, "register refused: 201"},
      {{GateResponseOf(200, kRegistered), GateResponseOf(500, R"({"reason":"activation-failed"})")},
       500,
       "activation-failed",
       "activate refused: 500 activation-failed"},
      {{GateResponseOf(200, kRegistered), GateResponseOf(200, R"({"ak":")" + Upper(ak_id) + "\"}")},
       200,
       std::nullopt,
       "the gate named the AK " + Upper(ak_id) + ", not " + ak_id},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Fresh fakes are made per case, since the transport's queue and post log would otherwise
    // carry over.
    FakeTransport transport;
    RecordingAttestor tpm;
    transport.answers.assign(c.answers.begin(), c.answers.end());
    try {
      GateClient(transport, tpm).RegisterAsync(1, {});
      ADD_FAILURE() << "no refusal";
    } catch (const GateException& e) {
      EXPECT_EQ(e.Status(), c.status);
      EXPECT_EQ(e.Reason(), c.reason);
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(GateClientTest, UnreadableAnswersAndTransportFailuresPassThrough) {
  struct Case {
    std::vector<GateResponse> answers;
    std::string message;
  };
  // Unreadable 200 bodies raise GateJsonException with the decoder's own message rather than
  // GateException. A string where expires_in needs an integer is refused by its type.
  const Case cases[] = {
      {{GateResponseOf(200, "null")}, "the gate sent null where RegisterResponse was expected"},
      {{GateResponseOf(200, kRegistered), GateResponseOf(200, "null")},
       "the gate sent null where ActivateResponse was expected"},
      {{GateResponseOf(200, R"({"id":"dev-1","expires_in":"60"})")},
       R"(RegisterResponse "expires_in" is not a 32-bit signed integer)"},
  };
  for (const Case& c : cases) {
    FakeTransport transport;
    RecordingAttestor tpm;
    transport.answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_THAT([&] { GateClient(transport, tpm).RegisterAsync(1, {}); },
                ::testing::ThrowsMessage<GateJsonException>(c.message));
  }
  FakeTransport silent;
  RecordingAttestor tpm;
  // With no answer scripted, the first post throws TimeoutException, and RegisterAsync lets it
  // through.
  EXPECT_THROW(GateClient(silent, tpm).RegisterAsync(1, {}), TimeoutException);
}

}  // namespace
}  // namespace kova::tpm
