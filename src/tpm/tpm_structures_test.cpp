/*
 * Tests the TPM structure parsers and AkShape. Structures() is a table of sample encodings that
 * drives two checks: every shorter prefix must throw the truncation error, and extra bytes must
 * throw the trailing-bytes error, except after the attest head. Other tests check error messages
 * for unknown types, the decoded fields, the byte-for-byte re-encoding and the exact bounds of
 * AkShape::Matches.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "testkit/tpm/tpm_test_data.h"
#include "tpm/ak_shape.h"
#include "tpm/tpm_public.h"
#include "tpm/tpm_signature.h"

namespace kova::tpm {
namespace {

using ::testing::ElementsAre;
using ::testing::ThrowsMessage;

// One row per sample encoding, with the parser it goes through.
struct Structure {
  const char* name;  // as RequireEnd names it; null when trailing bytes are not looked at
  Bytes bytes;
  std::size_t minimum;  // the shortest input that parses
  std::function<void(ByteSpan)> parse;
};

std::vector<Structure> Structures() {
  auto public_area = [](ByteSpan b) { Tpm2Public::Parse(b); };
  auto signature = [](ByteSpan b) { Tpm2Signature::Parse(b); };
  Bytes attest = test::AttestHead(TPM_ST_ATTEST_QUOTE, Bytes(32, 9));
  return {
      {"TPMT_PUBLIC", test::RsaAkPublic(), 280, public_area},
      {"TPMT_PUBLIC", test::EccPublicWithOptionalFields(), 0, public_area},
      {"TPMT_SIGNATURE", test::RsaSignature(), 0, signature},
      {"TPMT_SIGNATURE", test::RsaSignature(TPM_ALG_RSAPSS), 0, signature},
      {"TPMT_SIGNATURE", test::EcdsaSignature(), 0, signature},
      {nullptr, attest, attest.size() - 3, [](ByteSpan b) { Tpm2Attest::Parse(b); }},
  };
}

TEST(TpmStructuresTest, EveryTruncationIsRefused) {
  for (const Structure& s : Structures()) {
    // With minimum 0, every prefix shorter than the whole encoding must fail; for the RSA public
    // area only prefixes under 280 bytes are checked.
    std::size_t full = s.minimum ? s.minimum : s.bytes.size();
    for (std::size_t length = 0; length < full; ++length) {
      SCOPED_TRACE(std::string(s.name ? s.name : "TPMS_ATTEST") + " cut to " +
                   std::to_string(length));
      EXPECT_THAT([&] { s.parse(ByteSpan(s.bytes).first(length)); },
                  ThrowsMessage<TpmFormatException>("a TPM structure is truncated"));
    }
    // The full sample must parse, which checks the table itself.
    s.parse(s.bytes);
  }
}

TEST(TpmStructuresTest, TrailingBytesAreRefusedExceptAfterTheAttestHead) {
  for (const Structure& s : Structures()) {
    // Two counts, so that the number in the message is checked too.
    for (std::size_t extra : {1u, 3u}) {
      Bytes longer = s.bytes;
      longer.insert(longer.end(), extra, 0);
      if (s.name == nullptr) {
        s.parse(longer);
        continue;
      }
      EXPECT_THAT(
          [&] { s.parse(longer); },
          ThrowsMessage<TpmFormatException>(std::string(s.name) + " has " + std::to_string(extra) +
                                            " trailing byte(s); not canonical"));
    }
  }
}

TEST(TpmStructuresTest, UnknownTypesAndSchemesAreNamedInHex) {
  Bytes keyed_hash = test::RsaAkPublic();
  // Byte 1 is the low byte of the leading 16-bit field, as the message 0x0008 shows; Hex4 writes
  // four lowercase digits.
  keyed_hash[1] = 0x08;
  EXPECT_THAT([&] { Tpm2Public::Parse(keyed_hash); },
              ThrowsMessage<TpmFormatException>("unsupported TPMT_PUBLIC type 0x0008"));
  Bytes sm2 = test::EcdsaSignature();
  sm2[1] = 0x1B;
  EXPECT_THAT([&] { Tpm2Signature::Parse(sm2); },
              ThrowsMessage<TpmFormatException>("unsupported signature scheme 0x001b"));
}

TEST(Tpm2PublicTest, ParsesOptionalFieldsAndEncodesBackByteForByte) {
  Bytes ecc_bytes = test::EccPublicWithOptionalFields();
  Tpm2Public ecc = Tpm2Public::RequireCanonical(ecc_bytes);
  EXPECT_EQ(ecc.symmetric_key_bits, 128);
  EXPECT_EQ(ecc.scheme_hash, TPM_ALG_SHA384);
  EXPECT_EQ(ecc.kdf_hash, TPM_ALG_SHA256);
  EXPECT_EQ(ecc.x, Bytes(32, 0x22));
  // raw keeps the input exactly as it was given.
  EXPECT_EQ(ecc.raw, ecc_bytes);
  EXPECT_THAT([&] { ecc.ToRsa(); }, ThrowsMessage<InvalidOperationException>("not an RSA key"));

  Tpm2Public rsa = Tpm2Public::RequireCanonical(test::RsaAkPublic());
  EXPECT_EQ(rsa.scheme_hash, TPM_ALG_SHA256);
  EXPECT_EQ(rsa.Encode(), test::RsaAkPublic());
}

TEST(Tpm2PublicTest, ExponentFieldBecomesMinimalBigEndianBytes) {
  // An exponent field of 0 becomes 65537, written minimally as 01 00 01; an exponent of 3 stays
  // the single byte 03.
  EXPECT_THAT(Tpm2Public::Parse(test::RsaAkPublic(0)).ToRsa().exponent, ElementsAre(1, 0, 1));
  EXPECT_THAT(Tpm2Public::Parse(test::RsaAkPublic(3)).ToRsa().exponent, ElementsAre(3));
  EXPECT_EQ(Tpm2Public::Parse(test::RsaAkPublic(3)).ToRsa().modulus, Bytes(256, 0xC5));
}

TEST(Tpm2SignatureTest, KeepsTheFieldsOfEachScheme) {
  Tpm2Signature ecdsa = Tpm2Signature::Parse(test::EcdsaSignature());
  EXPECT_FALSE(ecdsa.IsRsa());
  EXPECT_EQ(ecdsa.r, Bytes(32, 0x44));
  EXPECT_EQ(ecdsa.s, Bytes(32, 0x55));
  Tpm2Signature pss = Tpm2Signature::Parse(test::RsaSignature(TPM_ALG_RSAPSS));
  EXPECT_TRUE(pss.IsRsa());
  EXPECT_EQ(pss.rsa_signature.size(), 256u);
}

TEST(Tpm2AttestTest, RecognisesOnlyTpmGeneratedQuotes) {
  Tpm2Attest quote = Tpm2Attest::Parse(test::AttestHead(TPM_ST_ATTEST_QUOTE, {7, 8}));
  EXPECT_TRUE(quote.IsTpmGeneratedQuote());
  EXPECT_THAT(quote.extra_data, ElementsAre(7, 8));
  EXPECT_FALSE(Tpm2Attest::Parse(test::AttestHead(0x8017, {})).IsTpmGeneratedQuote());
  Bytes foreign = test::AttestHead(TPM_ST_ATTEST_QUOTE, {});
  // Changes the last byte of the magic, the first field Parse reads, so only the magic no longer
  // matches.
  foreign[3] = 0x48;
  EXPECT_FALSE(Tpm2Attest::Parse(foreign).IsTpmGeneratedQuote());
}

TEST(AkShapeTest, TemplateAndMatchBounds) {
  EXPECT_EQ(AkShape::Prefix().size(), 22u);
  Bytes expected_template = test::RsaAkPublic();
  // The template is the 22-byte prefix of the launcher's AK public area followed by two zero
  // bytes, and it parses as a key with an empty modulus.
  expected_template.resize(22);
  expected_template.insert(expected_template.end(), {0, 0});
  EXPECT_EQ(AkShape::Template(), expected_template);
  EXPECT_EQ(Tpm2Public::RequireCanonical(AkShape::Template()).modulus.size(), 0u);

  EXPECT_TRUE(AkShape::Matches(test::RsaAkPublic()));
  // Canonical, but not the launcher's key: the exponent is written out.
  Bytes explicit_exponent = test::RsaAkPublic(65537);
  Tpm2Public::RequireCanonical(explicit_exponent);
  EXPECT_FALSE(AkShape::Matches(explicit_exponent));

  Bytes shorter = test::RsaAkPublic(), longer = test::RsaAkPublic(), wrong_size = shorter;
  shorter.pop_back();
  longer.push_back(0);
  // Bytes 22 and 23 follow the prefix; setting them to 0x00FF changes the size stated there.
  wrong_size[22] = 0x00;
  wrong_size[23] = 0xFF;
  EXPECT_FALSE(AkShape::Matches(shorter));
  EXPECT_FALSE(AkShape::Matches(longer));
  EXPECT_FALSE(AkShape::Matches(wrong_size));
  Bytes with_decrypt = test::RsaAkPublic();
  with_decrypt[5] |= 0x02;  // decrypt (bit 17)
  EXPECT_FALSE(AkShape::Matches(with_decrypt));
}

}  // namespace
}  // namespace kova::tpm
