/*
 * Tests QuoteVerifier against quotes and certifications made by a software TPM. Real quotes are
 * checked first for each key kind, then a table of altered inputs whose exact messages pin down
 * the order of Verify's checks. A hand-built AK covers the import failure, and the last test
 * checks FixedTimeEquals and StrongHash directly.
 */
#include "tpm/quote_verifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testkit/tpm/software_tpm.h"
#include "testkit/tpm/tpm_test_data.h"
#include "testkit/tpm/tpm_tools.h"
#include "tpm/ak_shape.h"
#include "tpm/gate_protocol.h"

namespace kova::tpm {
namespace {

using ::testing::StartsWith;
using testkit::SignedAttest;
using testkit::ToolKey;

const Bytes kNonce{0x10, 0x20, 0x30};

// Every quote and every call to Verify uses this same data, so only the cases that alter it expect
// a mismatch.
Bytes Expected() { return GateProtocol::QuoteData(kNonce, "player", 7); }

TEST(QuoteVerifierTest, AcceptsRealQuotesOfEveryKeyKind) {
  KOVA_REQUIRE_SOFTWARE_TPM();
  testkit::SoftwareTpm tpm;
  ToolKey ek = testkit::CreateEk(tpm);
  struct Kind {
    const char* algorithm;
    const char* hash;
    const char* scheme;
  };
  // Covers RSASSA and RSAPSS signatures and ECDSA under each of the three ECC key settings, using
  // SHA-256, SHA-384 and SHA-512, with each quote signed using the hash of its own kind.
  const Kind kinds[] = {
      {"rsa", "sha256", "rsassa"}, {"rsa", "sha384", "rsapss"},   {"ecc", "sha256", "ecdsa"},
      {"ecc", "sha384", "ecdsa"},  {"ecc384", "sha384", "ecdsa"}, {"ecc521", "sha512", "ecdsa"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(std::string(k.algorithm) + " " + k.hash + " " + k.scheme);
    ToolKey ak = testkit::CreateAk(tpm, ek, k.algorithm, k.hash, k.scheme);
    SignedAttest quote = testkit::Quote(tpm, ak, Expected(), k.hash);
    EXPECT_EQ(QuoteVerifier::Verify(ak.public_area, quote.attest, quote.signature, Expected()),
              std::nullopt);
  }
}

TEST(QuoteVerifierTest, MutationsOfRealQuotesGiveTheirProblems) {
  KOVA_REQUIRE_SOFTWARE_TPM();
  testkit::SoftwareTpm tpm;
  ToolKey ek = testkit::CreateEk(tpm);
  ToolKey rsa = testkit::CreateAk(tpm, ek, "rsa", "sha256", "rsassa");
  ToolKey ecc = testkit::CreateAk(tpm, ek, "ecc", "sha256", "ecdsa");
  // Its quote is signed with SHA-1, so Verify stops at the hash check before the key or signature
  // is used.
  ToolKey sha1 = testkit::CreateAk(tpm, ek, "rsa", "sha1", "rsassa");
  EXPECT_TRUE(AkShape::Matches(rsa.public_area));
  SignedAttest rsa_quote = testkit::Quote(tpm, rsa, Expected(), "sha256");
  SignedAttest ecc_quote = testkit::Quote(tpm, ecc, Expected(), "sha256");
  SignedAttest sha1_quote = testkit::Quote(tpm, sha1, Expected(), "sha1");
  // A certification signed by the same RSA key verifies, but it is not a quote, so it gets as far
  // as the attest type check.
  SignedAttest certify = testkit::CertifySelf(tpm, rsa, "sha256");

  struct Case {
    std::string what;
    Bytes ak, quote, signature, expected;
    std::string problem;
  };
  auto appended = [](Bytes b) {
    b.push_back(0);
    return b;
  };
  // Flips bit 0 of one byte; at() throws if the index is past the end.
  auto flipped = [](Bytes b, std::size_t index) {
    b.at(index) ^= 1;
    return b;
  };
  const Bytes e = Expected();
  Bytes shorter = e;
  shorter.pop_back();
  const Bytes& rq = rsa_quote.attest;
  const Bytes& rs = rsa_quote.signature;
  // Because the signature is checked before the quote is parsed, a byte appended to the quote, or
  // the SHA-1 key verifying the RSA signature, both give "signature does not verify". Flipping bit
  // 0 of the scheme's low byte in `rs` yields scheme 0x0015, which the parser rejects.
  const Case cases[] = {
      {"SHA-1", sha1.public_area, sha1_quote.attest, sha1_quote.signature, e,
       "signature hash 0x0004"},
      {"RSA key, ECDSA signature", rsa.public_area, ecc_quote.attest, ecc_quote.signature, e,
       "an RSA AK with a non-RSA signature"},
      {"ECC key, RSASSA signature", ecc.public_area, rq, rs, e,
       "an ECC AK with a non-ECDSA signature"},
      {"certify, not quote", rsa.public_area, certify.attest, certify.signature, e,
       "not a TPM-generated quote"},
      {"last byte of the data", rsa.public_area, rq, rs, flipped(e, 31),
       "the quote is for another nonce, account or build"},
      {"data one byte shorter", rsa.public_area, rq, rs, shorter,
       "the quote is for another nonce, account or build"},
      {"byte after the key", appended(rsa.public_area), rq, rs, e,
       "the stored AK: TPMT_PUBLIC has 1 trailing byte(s); not canonical"},
      {"byte after the signature", rsa.public_area, rq, appended(rs), e,
       "signature: TPMT_SIGNATURE has 1 trailing byte(s); not canonical"},
      {"byte after the quote", rsa.public_area, appended(rq), rs, e, "signature does not verify"},
      {"ECC quote changed", ecc.public_area, flipped(ecc_quote.attest, 40), ecc_quote.signature, e,
       "ECDSA signature does not verify"},
      {"another key", sha1.public_area, rq, rs, e, "signature does not verify"},
      {"unknown scheme", rsa.public_area, rq, flipped(rs, 1), e,
       "signature: unsupported signature scheme 0x0015"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QuoteVerifier::Verify(c.ak, c.quote, c.signature, c.expected), c.problem);
  }
  Bytes pss = rs;
  pss[1] = 0x16;  // RSAPSS over an RSASSA signature
  // This parses as RSAPSS, so VerifyRsa applies PSS padding to a PKCS#1 v1.5 signature and the
  // check fails.
  EXPECT_EQ(QuoteVerifier::Verify(rsa.public_area, rq, pss, e), "signature does not verify");
}

TEST(QuoteVerifierTest, KeysThatDoNotImportAreReported) {
  // The AK still parses, so the failure comes from the crypto step with its shared prefix rather
  // than as "the stored AK".
  Bytes no_modulus = test::RsaAkPublic();
  no_modulus.resize(22);
  no_modulus.insert(no_modulus.end(), {0, 0});
  Bytes quote = test::AttestHead(TPM_ST_ATTEST_QUOTE, Expected());
  EXPECT_THAT(QuoteVerifier::Verify(no_modulus, quote, test::RsaSignature(), Expected()).value(),
              StartsWith("the AK does not import or the signature does not read: "));
}

TEST(QuoteVerifierTest, FixedTimeEqualsNeedsEqualLengthAndBytes) {
  EXPECT_TRUE(FixedTimeEquals(Bytes{}, Bytes{}));
  EXPECT_TRUE(FixedTimeEquals(Bytes{1, 2}, Bytes{1, 2}));
  EXPECT_FALSE(FixedTimeEquals(Bytes{1, 2}, Bytes{1, 3}));
  EXPECT_FALSE(FixedTimeEquals(Bytes{1, 2}, Bytes{1}));
  // SHA-1 is refused and SHA-512 accepted by the same hash choice that Verify uses.
  EXPECT_EQ(QuoteVerifier::StrongHash(TPM_ALG_SHA1), nullptr);
  EXPECT_NE(QuoteVerifier::StrongHash(TPM_ALG_SHA512), nullptr);
}

}  // namespace
}  // namespace kova::tpm
