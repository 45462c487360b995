/*
 * Golden tests for the testkit's JSON and envelope writers. Exact expected bytes pin the key
 * order, the escaping, the 64-bit number range and the final newline. A signing test rebuilds the
 * expected envelope from the same keys, which checks that every signer's signature appears in key
 * id order.
 */
#include "testkit/release/envelope_writer.h"

#include <gtest/gtest.h>

#include "testkit/release/canonical_writer.h"

namespace kova::testkit {
namespace {

TEST(TkJsonTest, WritesTheGoldenCanonicalBytes) {
  TkJson doc;
  // The members are set in an order other than the written one, and the map sorts them.
  doc.Set("b", TkJson::Array{-12, 0, true, false, TkJson()})
      .Set("a", "q\"\\\b\f\n\r\t\x01\x7f/")
      .Set("\xef\xbf\xbd", "\xc3\xa9")              // U+FFFD: after U+E000.., before U+1F600
      .Set("\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80")  // U+1F600
      .Set("nested",
           TkJson().Set("z", std::int64_t{9223372036854775807}).Set("y", TkJson::Object{}));
  EXPECT_EQ(doc.Write(),
            "{\"a\":\"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u007f/\","
            "\"b\":[-12,0,true,false,null],"
            "\"nested\":{\"y\":{},\"z\":9223372036854775807},"
            "\"\\ufffd\":\"\\u00e9\","
            "\"\\ud83d\\ude00\":\"\\ud83d\\ude00\"}\n");
}

TEST(EnvelopeWriterTest, WritesTheGoldenEnvelope) {
  std::string raw;
  // Bytes 0 to 63 form a 64-byte signature, which base64 encodes into 88 characters ending in
  // "Pw==".
  for (int i = 0; i < 64; ++i) raw += static_cast<char>(i);
  EXPECT_EQ(TkPae("t", "abc"), "DSSEv1 1 t 3 abc");
  EXPECT_EQ(
      WriteEnvelopeFields("t", TkHex(TkSha256("abc")), {{std::string(64, 'a'), TkBase64(raw)}}),
      "{\"format\":1,\"kind\":\"kova-signature\","
      "\"payload_sha256\":\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\","
      "\"payload_type\":\"t\",\"signatures\":[{\"keyid\":"
      "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\"sig\":"
      "\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
      "Pw==\"}]}\n");
}

TEST(EnvelopeWriterTest, SignsThePaeWithEverySignerInKeyIdOrder) {
  const std::string payload = "{}\n";
  std::string envelope =
      WriteEnvelope(kHeadType, payload, {.signers = {&TestKey::Release(), &TestKey::Status()}});
  // The expected envelope signs the message again, so the test holds only if Sign gives the same
  // bytes for the same message.
  std::string status_sig = TkBase64(TestKey::Status().Sign(TkPae(kHeadType, payload)));
  std::string release_sig = TkBase64(TestKey::Release().Sign(TkPae(kHeadType, payload)));
  // The status key's id (00587f...) sorts before the release key's (cab5fa...).
  EXPECT_EQ(envelope, WriteEnvelopeFields(kHeadType, TkHex(TkSha256(payload)),
                                          {{TestKey::Status().KeyId(), status_sig},
                                           {TestKey::Release().KeyId(), release_sig}}));
}

}  // namespace
}  // namespace kova::testkit
