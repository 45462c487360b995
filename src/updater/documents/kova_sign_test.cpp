/*
 * Tests KovaSign's envelope parsing, PAE encoding, verification and version steps. Envelopes come
 * either from a local builder or from the testkit writers, whose fault switches each break one
 * rule. RefusalOf gives the message of the refusal a call throws, or "accepted" when it returns,
 * so accepting and refusing cases share one table. The key ring in each test decides which signers
 * count as trusted.
 */
#include "updater/documents/kova_sign.h"

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "testkit/release/canonical_writer.h"
#include "testkit/release/envelope_writer.h"
#include "testkit/release/refusal.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

using testkit::EnvelopeFault;
using testkit::TestKey;
using testkit::TkJson;

// Only these bytes matter to KovaSign; their hash and length enter the envelope and the PAE.
const std::string kPayload = "{\"version\":7}\n";

// A ring trusting exactly the given test keys, by their SPKI.
KeyRing Ring(std::initializer_list<const TestKey*> keys) {
  std::vector<KovaPublicKey> out;
  for (const TestKey* k : keys) out.push_back(KovaPublicKey::FromSpki(k->Spki()));
  return KeyRing(out);
}

using testkit::RefusalOf;

// The same 16-character prefix that Verify's messages show.
std::string Prefix(const TestKey& key) { return key.KeyId().substr(0, 16); }

// A well-formed signature file with one entry replaced by `entry` and `field` set to `value`.
std::string Envelope(const std::string& field, TkJson value) {
  // The base document passes ParseEnvelope. Its sig, 86 'A' plus "==", decodes to 64 zero bytes
  // and re-encodes identically. It is only parsed, never verified, so the hash and key id need not
  // match anything.
  TkJson doc;
  doc.Set("format", 1)
      .Set("kind", "kova-signature")
      .Set("payload_sha256", std::string(64, 'a'))
      .Set("payload_type", "t")
      .Set(
          "signatures",
          TkJson::Array{
              TkJson().Set("keyid", std::string(64, 'b')).Set("sig", std::string(86, 'A') + "==")});
  // An empty field keeps the base. A known key replaces that field, and a new key such as "extra"
  // adds one.
  if (!field.empty()) doc.Set(field, std::move(value));
  return doc.Write();
}

TkJson Sig(std::string key_id, std::string sig) {
  return TkJson().Set("keyid", std::move(key_id)).Set("sig", std::move(sig));
}

// Each case breaks one rule, in the order ParseEnvelope checks them, so each message pins which
// check fired.
TEST(KovaSignTest, ParseEnvelopeTable) {
  const std::string good_sig = std::string(86, 'A') + "==";
  const std::string id_a(64, 'a'), id_b(64, 'b');
  struct Case {
    std::string bytes;
    std::string message;
  };
  // 65537 spaces are refused on size before parsing. "{}" has no final newline. 87 'A' plus "="
  // has the right length but one '='. 85 'A' plus "B==" has the right shape but pad bits set.
  const Case cases[] = {
      {Envelope("", {}), "accepted"},
      {std::string(65537, ' '), "signature file is larger than 65536 bytes"},
      {"{}", "signature file bytes are not in canonical form (trailing data or no final newline)"},
      {Envelope("extra", 1),
       "signature file must have exactly the keys format, kind, payload_sha256, payload_type, "
       "signatures"},
      {Envelope("kind", "kova-sig"), "kind is not 'kova-signature'"},
      {Envelope("format", 2), "format is not 1"},
      {Envelope("format", "1"), "format is not 1"},
      {Envelope("payload_type", 5), "payload_type is not a string"},
      {Envelope("payload_sha256", std::string(64, 'A')), "payload_sha256 is not 64 lower-case hex"},
      {Envelope("signatures", TkJson::Array{}), "signatures must be a list of 1..8 entries"},
      {Envelope("signatures", TkJson::Object{}), "signatures must be a list of 1..8 entries"},
      {Envelope("signatures", TkJson::Array(9, Sig(id_a, good_sig))),
       "signatures must be a list of 1..8 entries"},
      {Envelope("signatures", TkJson::Array{Sig(id_a, good_sig), 3}),
       "signatures[1] is not an object"},
      {Envelope("signatures", TkJson::Array{TkJson().Set("keyid", id_a)}),
       "signatures[0] must have exactly the keys keyid, sig"},
      {Envelope("signatures", TkJson::Array{Sig(id_a.substr(1), good_sig)}),
       "signatures[0]: keyid is not 64 lower-case hex"},
      {Envelope("signatures", TkJson::Array{Sig(id_b, good_sig), Sig(id_a, good_sig)}),
       "signatures are not strictly sorted by keyid"},
      {Envelope("signatures", TkJson::Array{Sig(id_a, good_sig), Sig(id_a, good_sig)}),
       "signatures are not strictly sorted by keyid"},
      {Envelope("signatures", TkJson::Array{Sig(id_a, good_sig), Sig(id_b, "x")}),
       "signatures[1]: sig is not base64 of 64 bytes"},
      {Envelope("signatures", TkJson::Array{Sig(id_a, good_sig.substr(1))}),
       "signatures[0]: sig is not base64 of 64 bytes"},
      {Envelope("signatures", TkJson::Array{Sig(id_a, std::string(87, 'A') + "=")}),
       "signatures[0]: sig is not base64 of 64 bytes"},
      {Envelope("signatures", TkJson::Array{Sig(id_a, std::string(85, 'A') + "-==")}),
       "signatures[0]: sig is not base64 of 64 bytes"},
      {Envelope("signatures", TkJson::Array{Sig(id_a, std::string(85, 'A') + "B==")}),
       "signatures[0]: sig is not canonical base64 (pad bits set)"},
  };
  for (const Case& c : cases) {
    // Truncated because one case is 65537 bytes long.
    SCOPED_TRACE(c.bytes.substr(0, 200));
    EXPECT_EQ(RefusalOf([&] { KovaSign::ParseEnvelope(c.bytes); }), c.message);
  }
}

TEST(KovaSignTest, ParsedEnvelopeKeepsTheDecodedSignaturesInOrder) {
  // Signers are given Release first, yet the parsed envelope holds Status first. The writer thus
  // sorts by key id, and Status's id sorts lower.
  std::string bytes = testkit::WriteEnvelope(
      testkit::kHeadType, kPayload, {.signers = {&TestKey::Release(), &TestKey::Status()}});
  KovaSign::Envelope e = KovaSign::ParseEnvelope(bytes);
  EXPECT_EQ(e.payload_type, KovaSign::kHeadType);
  EXPECT_EQ(e.payload_sha256, Sha256Hex(kPayload));
  ASSERT_EQ(e.signatures.size(), 2u);
  EXPECT_EQ(e.signatures[0].key_id, TestKey::Status().KeyId());
  // The decoded bytes are the raw signature over the PAE, not its base64 text.
  EXPECT_EQ(e.signatures[0].bytes,
            TestKey::Status().Sign(KovaSign::Pae(KovaSign::kHeadType, kPayload)));
  EXPECT_EQ(e.signatures[1].key_id, TestKey::Release().KeyId());
}

TEST(KovaSignTest, PaeIsDsseVersionOne) {
  EXPECT_EQ(KovaSign::Pae("t", "abc"), "DSSEv1 1 t 3 abc");
  // An empty type leaves two spaces between the lengths, and an empty payload leaves a trailing
  // space.
  EXPECT_EQ(KovaSign::Pae("", ""), "DSSEv1 0  0 ");
  // Checked against the testkit's own PAE, which the envelope writer signs over.
  EXPECT_EQ(KovaSign::Pae(KovaSign::kManifestType, kPayload),
            testkit::TkPae(testkit::kManifestType, kPayload));
}

TEST(KovaSignTest, AcceptsTheTestkitsEnvelopesForEveryDocumentType) {
  for (std::string_view type :
       {KovaSign::kHeadType, KovaSign::kManifestType, KovaSign::kPointerType}) {
    // Head documents are signed by the Status key and the other types by Release.
    const TestKey& key = type == KovaSign::kHeadType ? TestKey::Status() : TestKey::Release();
    std::string sig = testkit::WriteEnvelope(type, kPayload, {.signers = {&key}});
    EXPECT_EQ(KovaSign::Verify(type, kPayload, sig, Ring({&key})),
              std::vector<std::string>{key.KeyId()});
  }
}

TEST(KovaSignTest, EachFaultSwitchGivesItsRefusal) {
  // Only Release is trusted. The corrupted-signature row shows the writer signs with Release when
  // no signers are given.
  const KeyRing ring = Ring({&TestKey::Release()});
  const std::string release = Prefix(TestKey::Release());
  struct Case {
    EnvelopeFault fault;
    std::string message;
  };
  const Case cases[] = {
      {EnvelopeFault::kWrongType,
       "signature is for 'application/vnd.kova.head+json', not "
       "'application/vnd.kova.client-manifest+json'"},
      {EnvelopeFault::kWrongPayloadHash,
       "the signature file is for other manifest bytes (payload_sha256 differs)"},
      {EnvelopeFault::kUnsortedKeyIds, "signatures are not strictly sorted by keyid"},
      {EnvelopeFault::kDuplicateKeyId, "signatures are not strictly sorted by keyid"},
      {EnvelopeFault::kNoSignatures, "signatures must be a list of 1..8 entries"},
      {EnvelopeFault::kNineSignatures, "signatures must be a list of 1..8 entries"},
      {EnvelopeFault::kPadBitsSet, "signatures[0]: sig is not canonical base64 (pad bits set)"},
      {EnvelopeFault::kCorruptedSignature,
       "signature by trusted key " + release + " does not verify"},
      {EnvelopeFault::kUnknownSigner,
       "0 valid signature(s) by trusted keys, 1 required; the envelope names " +
           Prefix(TestKey::Untrusted())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    std::string sig = testkit::WriteEnvelope(testkit::kManifestType, kPayload, {.fault = c.fault});
    EXPECT_EQ(RefusalOf([&] { KovaSign::Verify(KovaSign::kManifestType, kPayload, sig, ring); }),
              c.message);
  }
}

TEST(KovaSignTest, ThresholdCountsOnlyTrustedKeysThatVerify) {
  const std::string both = testkit::WriteEnvelope(
      testkit::kPointerType, kPayload, {.signers = {&TestKey::Release(), &TestKey::Untrusted()}});
  // An unknown key beside a good one is passed over.
  EXPECT_EQ(KovaSign::Verify(KovaSign::kPointerType, kPayload, both, Ring({&TestKey::Release()})),
            std::vector<std::string>{TestKey::Release().KeyId()});
  // Two trusted keys, one signature corrupted: threshold 1 is still met.
  const std::string one_bad =
      testkit::WriteEnvelope(testkit::kPointerType, kPayload,
                             {.signers = {&TestKey::Release(), &TestKey::Status()},
                              .fault = EnvelopeFault::kCorruptedSignature});
  const KeyRing two = Ring({&TestKey::Release(), &TestKey::Status()});
  // Release's signature is corrupted and Status's verifies, so only Status's id comes back.
  EXPECT_EQ(KovaSign::Verify(KovaSign::kPointerType, kPayload, one_bad, two),
            std::vector<std::string>{TestKey::Status().KeyId()});
  // With threshold 2 and one good signature, the failed trusted key is reported rather than the
  // count.
  EXPECT_EQ(RefusalOf([&] { KovaSign::Verify(KovaSign::kPointerType, kPayload, one_bad, two, 2); }),
            "signature by trusted key " + Prefix(TestKey::Release()) + " does not verify");
  // Untrusted is unknown to the ring and Release verifies, giving 1 of 2. The prefixes follow
  // envelope order, so Untrusted's id sorts below Release's.
  EXPECT_EQ(RefusalOf([&] { KovaSign::Verify(KovaSign::kPointerType, kPayload, both, two, 2); }),
            "1 valid signature(s) by trusted keys, 2 required; the envelope names " +
                Prefix(TestKey::Untrusted()) + ", " + Prefix(TestKey::Release()));
  // Refused before the envelope is looked at.
  EXPECT_EQ(RefusalOf([&] { KovaSign::Verify(KovaSign::kPointerType, kPayload, both, two, 0); }),
            "threshold must be at least 1");
}

TEST(KovaSignTest, OtherDocumentWordsAndTypes) {
  const KeyRing ring = Ring({&TestKey::Status()});
  const std::string head_sig = testkit::WriteEnvelope(
      testkit::kHeadType, kPayload,
      {.signers = {&TestKey::Status()}, .fault = EnvelopeFault::kWrongPayloadHash});
  EXPECT_EQ(RefusalOf([&] { KovaSign::Verify(KovaSign::kHeadType, kPayload, head_sig, ring); }),
            "the signature file is for other head bytes (payload_sha256 differs)");
  // An unknown type falls back to the word "payload".
  const std::string other = testkit::WriteEnvelope(
      "text/plain", kPayload,
      {.signers = {&TestKey::Status()}, .fault = EnvelopeFault::kWrongPayloadHash});
  EXPECT_EQ(RefusalOf([&] { KovaSign::Verify("text/plain", kPayload, other, ring); }),
            "the signature file is for other payload bytes (payload_sha256 differs)");
  // A signature over other bytes of the same length does not carry over.
  const std::string sig =
      testkit::WriteEnvelope(testkit::kHeadType, kPayload, {.signers = {&TestKey::Status()}});
  // Version 8 has the same length as kPayload, so the hash check, not the PAE's length prefix,
  // catches it.
  EXPECT_EQ(
      RefusalOf([&] { KovaSign::Verify(KovaSign::kHeadType, "{\"version\":8}\n", sig, ring); }),
      "the signature file is for other head bytes (payload_sha256 differs)");
}

TEST(KovaSignTest, VersionStepTable) {
  struct Case {
    std::int64_t last, next;
    std::string message;
  };
  // 5 to 1005 is a step of exactly 1000 and passes. The INT64_MIN to INT64_MAX row checks that a
  // difference beyond the signed range is still refused, not wrapped.
  const Case cases[] = {
      {5, 6, "accepted"},
      {5, 1005, "accepted"},
      {0, 1000, "accepted"},
      {5, 5, "version 5 is not newer than the last signed release 5 (rollback or replay)"},
      {5, 4, "version 4 is not newer than the last signed release 5 (rollback or replay)"},
      {5, 1006, "version 1006 jumps more than 1000 past the last signed release 5"},
      {INT64_MIN, INT64_MAX,
       "version 9223372036854775807 jumps more than 1000 past the last signed release "
       "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RefusalOf([&] { KovaSign::CheckVersionStep(c.last, c.next); }), c.message);
  }
}

}  // namespace
}  // namespace kova::updater
