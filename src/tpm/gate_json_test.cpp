/*
 * Tests the gate's JSON reader and writer against exact text. Writing is checked for key order,
 * for which null members are left out or written as null, for base64 and for number limits.
 * Reading is checked for case-sensitive keys, ignored unknown keys and defaults for missing keys,
 * and for the exact message of each refused input. A final test checks that the wiped-memory
 * activation body matches Serialize byte for byte.
 */
#include "tpm/gate_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kova::tpm {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

Bytes Utf8(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(GateJsonTest, WritesKeysInOrderWithTheNullRules) {
  RegisterRequest request;
  request.build = 7;
  request.ek_cert = {1, 2, 3};
  // ek_chain is nullopt and is left out, but the nullopt ak is still written as "ak":null; {1,2,3}
  // becomes the padded base64 "AQID".
  EXPECT_EQ(Text(GateJson::Serialize(request)), R"({"build":7,"ek_cert":"AQID","ak":null})");
  request.ek_chain = std::vector<Bytes>{{0xFF}};
  request.ak = AkParams{{1}, {2}, {3}, {}};
  EXPECT_EQ(Text(GateJson::Serialize(request)),
            R"({"build":7,"ek_cert":"AQID","ek_chain":["/w=="],"ak":{"public":"AQ==",)"
            R"("create_data":"Ag==","create_attestation":"Aw==","create_signature":""}})");

  // A nullopt reason disappears from the output entirely rather than appearing as null.
  EXPECT_EQ(Text(GateJson::Serialize(GateError{"busy", std::nullopt, 9})),
            R"({"error":"busy","min_build":9})");
  // The largest u32 must be written as a plain JSON number, not wrapped or truncated.
  TicketRequest ticket{"player", 4294967295u, std::nullopt};
  EXPECT_EQ(Text(GateJson::Serialize(ticket)), R"({"account":"player","build":4294967295})");
  ticket.attest = AttestBlock{"ab", {1}, {}, {}};
  EXPECT_EQ(Text(GateJson::Serialize(ticket)),
            R"({"account":"player","build":4294967295,"attest":{"ak":"ab","nonce":"AQ==",)"
            R"("quote":"","signature":""}})");
  // The quote inside the id must come out escaped, and the one-byte secret {0} becomes "AA==".
  EXPECT_EQ(Text(GateJson::Serialize(ActivateRequest{"x\"y", {0}})),
            R"({"id":"x\"y","secret":"AA=="})");
}

TEST(GateJsonTest, ReadsKnownKeysAndLeavesTheRestAtDefaults) {
  // "ID" differs from "id" only in case, so it is ignored like "extra". The missing "secret" stays
  // empty, and a negative expires_in is accepted for an i32.
  auto r = GateJson::Deserialize<RegisterResponse>(
      Utf8(R"({"ID":"upper","id":"dev-1","credential":"AQI=","extra":[1,{}],"expires_in":-5})"));
  EXPECT_EQ(r.id, "dev-1");
  EXPECT_EQ(r.credential, (Bytes{1, 2}));
  EXPECT_TRUE(r.secret.empty());
  EXPECT_EQ(r.expires_in, -5);
  // A null for an optional string yields nullopt, and 4294967295 still fits min_build.
  auto e = GateJson::Deserialize<GateError>(Utf8(R"({"reason":null,"min_build":4294967295})"));
  EXPECT_EQ(e.reason, std::nullopt);
  EXPECT_EQ(e.min_build, 4294967295u);
  // Serializing then reading back must give the nested vector and object members unchanged.
  auto request = GateJson::Deserialize<RegisterRequest>(GateJson::Serialize(
      RegisterRequest{1, {2}, std::vector<Bytes>{{3}}, AkParams{{4}, {}, {}, {}}}));
  EXPECT_EQ(request.ek_chain->at(0), Bytes{3});
  EXPECT_EQ(request.ak->public_area, Bytes{4});
}

TEST(GateJsonTest, RefusesWrongTypesAndNonObjects) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Each case pins the full message. Covered are a non-object at the top, a number sent as text, a
  // fraction, 2147483648 as one past the i32 maximum, null for a non-optional string, unpadded
  // base64 and a non-string where bytes belong.
  const Case cases[] = {
      {"null", "the gate sent null where RegisterResponse was expected"},
      {"[]", "the gate sent a JSON array where RegisterResponse was expected"},
      {R"({"expires_in":"30"})", R"(RegisterResponse "expires_in" is not a 32-bit signed integer)"},
      {R"({"expires_in":30.5})", R"(RegisterResponse "expires_in" is not a 32-bit signed integer)"},
      {R"({"expires_in":2147483648})",
       R"(RegisterResponse "expires_in" is not a 32-bit signed integer)"},
      {R"({"id":5})", R"(RegisterResponse "id" is not a string)"},
      {R"({"id":null})", R"(RegisterResponse "id" is null)"},
      {R"({"secret":"AQ"})", R"(RegisterResponse "secret" is not padded standard base64)"},
      {R"({"credential":[1]})", R"(RegisterResponse "credential" is not a base64 string)"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT([&] { GateJson::Deserialize<RegisterResponse>(Utf8(c.json)); },
                ThrowsMessage<GateJsonException>(c.message))
        << c.json;
  }
  // Both -1 and 4294967296 fall just outside the u32 range.
  EXPECT_THAT([] { GateJson::Deserialize<GateError>(Utf8(R"({"min_build":-1})")); },
              ThrowsMessage<GateJsonException>(HasSubstr("32-bit unsigned")));
  EXPECT_THAT([] { GateJson::Deserialize<GateError>(Utf8(R"({"min_build":4294967296})")); },
              ThrowsMessage<GateJsonException>(HasSubstr("32-bit unsigned")));
  // An error inside a nested record names that inner record's kName, not the outer one.
  EXPECT_THAT([] { GateJson::Deserialize<RegisterRequest>(Utf8(R"({"ak":"x"})")); },
              ThrowsMessage<GateJsonException>(R"(RegisterRequest "ak" is not an object)"));
  EXPECT_THAT([] { GateJson::Deserialize<RegisterRequest>(Utf8(R"({"ak":{"public":1}})")); },
              ThrowsMessage<GateJsonException>(R"(AkParams "public" is not a base64 string)"));
  // The cases are an empty body, an unclosed object, trailing text after a valid object, and a raw
  // 0xFF byte that is not valid UTF-8.
  for (const char* malformed : {"", "{", R"({"id":"a"} x)", "{\"id\":\"\xff\"}"}) {
    EXPECT_THROW(GateJson::Deserialize<ActivateResponse>(Utf8(malformed)), GateJsonException)
        << malformed;
  }
}

TEST(GateJsonTest, TheActivationBodyIsTheRecordsJson) {
  for (const std::string id : {"dev-1", "x\"y\\z", ""}) {
    // Secret lengths 0 to 3 cover every base64 padding outcome, and 100 bytes covers a longer run.
    // The ids include escape characters and an empty string.
    for (const Bytes& secret : {Bytes{}, Bytes{9}, Bytes{9, 9}, Bytes{9, 9, 9}, Bytes(100, 0xFE)}) {
      const SecretBytes body = GateJson::SerializeActivate(id, secret);
      const Bytes expected = GateJson::Serialize(ActivateRequest{id, secret});
      EXPECT_EQ(Bytes(body.span().begin(), body.span().end()), expected) << id;
    }
  }
}

}  // namespace
}  // namespace kova::tpm
