/*
 * Tests the attestor and PersistentAk against a fresh software TPM that each test reaches through
 * the KOVA_TPM socket setting. RegisterAndPersist runs the full flow: it creates an AK, activates
 * a credential made in software and persists the key. The tests then check replacement of our own
 * AK, refusal of a foreign key, owner and endorsement passwords, and handle bounds. EkChainTest
 * writes certificates into NV indices with tpm2 tools and reads them back through the chain
 * functions.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/crypto/crypto.h"
#include "testkit/net/test_ca.h"
#include "testkit/tpm/make_credential.h"
#include "testkit/tpm/software_tpm.h"
#include "tpm/ak_shape.h"
#include "tpm/ek_certificate.h"
#include "tpm/quote_verifier.h"
#include "tpm/tpm_attestor.h"
#include "tpm/tpm_errors.h"
#include "tpm/tpm_signature.h"

namespace kova::tpm {
namespace {

using ::testing::HasSubstr;

// The same value as WindowsTpmChip::kAkHandle.
constexpr std::uint32_t kHandle = 0x81010F1C;

class TpmAttestorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KOVA_REQUIRE_SOFTWARE_TPM();
    tpm_.emplace();
    // Overwrites any existing setting, so every device opened during the test talks to this
    // software TPM's socket.
    setenv("KOVA_TPM", ("socket:" + tpm_->File("tpm.sock").string()).c_str(), 1);
  }
  void TearDown() override { unsetenv("KOVA_TPM"); }

  // Registers a fresh AK the way the gate would: activation with a credential made in software.
  Bytes RegisterAndPersist(std::uint32_t handle) {
    // The attestor is destroyed on return, which flushes its transient keys; only the persisted
    // copy remains.
    auto attestor = WindowsTpmAttestor::Open(false);
    AttestationParameters ak = attestor->CreateAttestationKey();
    const Bytes credential(32, 0x5C);
    testkit::MadeCredential made = testkit::MakeCredential(
        attestor->EkModulus(), 0, testkit::Sha256Name(ak.public_area), credential);
    SecretBytes released = attestor->ActivateCredential(made.credential, made.secret);
    EXPECT_EQ(Bytes(released.span().begin(), released.span().end()), credential);
    attestor->PersistAttestationKey(handle);
    return ak.public_area;
  }

  std::optional<testkit::SoftwareTpm> tpm_;
};

TEST_F(TpmAttestorTest, RegistersPersistsAndQuotesWithTheAk) {
  auto attestor = WindowsTpmAttestor::Open(false);
  // The EK certificate that the TPM's maker put into NV belongs to this EK.
  Bytes cert, modulus;
  ASSERT_TRUE(EkCertificate::TryExtractRsaCert(attestor->EkCert(), cert, modulus));
  EXPECT_TRUE(EkCertificate::TrimmedEqual(modulus, attestor->EkModulus()));
  // 256 bytes is a 2048-bit modulus.
  EXPECT_EQ(attestor->EkModulus().size(), 256u);

  AttestationParameters ak = attestor->CreateAttestationKey();
  EXPECT_TRUE(AkShape::Matches(ak.public_area));
  Tpm2Attest certify = Tpm2Attest::Parse(ak.create_attestation);
  EXPECT_EQ(certify.magic, TPM_GENERATED_VALUE);
  EXPECT_EQ(certify.type, 0x801A);  // TPM_ST_ATTEST_CREATION
  EXPECT_EQ(Tpm2Signature::Parse(ak.create_signature).sig_alg, TPM_ALG_RSASSA);

  // A credential bound to another key's name is not released.
  testkit::MadeCredential wrong = testkit::MakeCredential(
      attestor->EkModulus(), 0, testkit::Sha256Name(EkTemplate()), Bytes(32, 1));
  // The EK template's name differs from the AK's, so the TPM rejects the activation.
  EXPECT_THROW(attestor->ActivateCredential(wrong.credential, wrong.secret), TpmCommandException);

  const Bytes credential(32, 0xA7);
  testkit::MadeCredential made = testkit::MakeCredential(
      attestor->EkModulus(), 0, testkit::Sha256Name(ak.public_area), credential);
  SecretBytes released = attestor->ActivateCredential(made.credential, made.secret);
  EXPECT_EQ(Bytes(released.span().begin(), released.span().end()), credential);

  attestor->PersistAttestationKey(kHandle);
  attestor->Dispose();
  // After Dispose, every call that checks disposal throws, even though the persisted key is still
  // present.
  EXPECT_THROW(attestor->CreateAttestationKey(), ObjectDisposedException);

  // Opening on a new device shows the key outlived the attestor and the flushing of its transient
  // handles.
  auto persistent = PersistentAk::Open(kHandle);
  ASSERT_EQ(persistent->Slot(), AkSlot::kOurs);
  EXPECT_EQ(persistent->Public(), ak.public_area);
  const Bytes data(32, 0x3D);
  QuoteResult quote = persistent->Quote(data);
  // A result of nullopt means the quote verified against the AK's public area and the data.
  EXPECT_EQ(QuoteVerifier::Verify(ak.public_area, quote.quote, quote.signature, data),
            std::nullopt);
}

TEST_F(TpmAttestorTest, ASecondRegistrationReplacesOurEarlierAk) {
  Bytes first = RegisterAndPersist(kHandle);
  Bytes second = RegisterAndPersist(kHandle);
  // Each registration creates a new key, and the second persist evicts the first from the slot.
  EXPECT_NE(first, second);
  EXPECT_EQ(PersistentAk::Open(kHandle)->Public(), second);
}

TEST_F(TpmAttestorTest, AnotherProgramsKeyAtTheHandleIsLeftAlone) {
  // tpm2 tools put an owner primary key at 0x81010f1c (kHandle) and flush the transient copies, so
  // the slot holds a key that does not match AkShape.
  tpm_->Tool({"tpm2_createprimary", "-C", "o", "-c", "other.ctx"});
  tpm_->Tool({"tpm2_evictcontrol", "-C", "o", "-c", "other.ctx", "0x81010f1c"});
  tpm_->Tool({"tpm2_flushcontext", "-t"});
  EXPECT_EQ(PersistentAk::Open(kHandle)->Slot(), AkSlot::kTaken);
  try {
    RegisterAndPersist(kHandle);
    FAIL() << "no failure";
  } catch (const TpmSlotTakenException& e) {
    // The handle in the message is written as lower-case hex.
    EXPECT_STREQ(e.what(), "the persistent handle 0x81010f1c holds another program's key");
  }
}

TEST_F(TpmAttestorTest, AnOwnerPasswordStopsPersistenceBeforeTheSlotIsRead) {
  tpm_->Tool({"tpm2_changeauth", "-c", "owner", "secret"});
  EXPECT_THROW(RegisterAndPersist(kHandle), TpmOwnerAuthSetException);
}

TEST_F(TpmAttestorTest, OnlyOwnerPersistentHandlesAreAccepted) {
  auto attestor = WindowsTpmAttestor::Open(false);
  // The handle is in range but no AK exists yet, so the AK check fails.
  EXPECT_THROW(attestor->PersistAttestationKey(0x817FFFFF), InvalidOperationException);
  attestor->CreateAttestationKey();
  // One handle just below and one just above the owner persistent range.
  for (std::uint32_t handle : {0x80FFFFFFu, 0x81800000u}) {
    EXPECT_THROW(attestor->PersistAttestationKey(handle), ArgumentOutOfRangeException) << handle;
  }
  // The upper bound is inclusive.
  attestor->PersistAttestationKey(0x817FFFFF);
  EXPECT_EQ(PersistentAk::Open(0x817FFFFF)->Slot(), AkSlot::kOurs);
}

TEST_F(TpmAttestorTest, AnEmptySlotHasNoAkToQuoteWith) {
  auto persistent = PersistentAk::Open(kHandle);
  // A fresh software TPM holds nothing at kHandle.
  EXPECT_EQ(persistent->Slot(), AkSlot::kEmpty);
  EXPECT_THROW(persistent->Public(), InvalidOperationException);
  EXPECT_THROW(persistent->Quote(Bytes(32, 1)), InvalidOperationException);
}

TEST_F(TpmAttestorTest, AnEndorsementPasswordMakesTheEkCommandFail) {
  tpm_->Tool({"tpm2_changeauth", "-c", "endorsement", "secret"});
  try {
    // CreatePrimary in Open authorizes endorsement with an empty password, so it fails once a
    // password is set.
    WindowsTpmAttestor::Open(false);
    FAIL() << "no failure";
  } catch (const TpmCommandException& e) {
    EXPECT_THAT(e.what(), HasSubstr("the TPM refused a command (0x"));
  }
}

}  // namespace
}  // namespace kova::tpm

namespace kova::tpm {
namespace {

Bytes Der(X509* cert) {
  // i2d_X509 is called twice: first with null to get the DER length, then to encode into the
  // buffer, advancing p.
  int length = i2d_X509(cert, nullptr);
  Bytes der(static_cast<std::size_t>(length));
  unsigned char* p = der.data();
  i2d_X509(cert, &p);
  return der;
}

class EkChainTest : public TpmAttestorTest {
 protected:
  void WriteIndex(std::uint32_t index, const Bytes& contents) {
    char name[16];
    // Index names are formatted as "0x" followed by eight hex digits.
    std::snprintf(name, sizeof name, "0x%08x", index);
    tpm_->WriteFile("nv.bin", contents);
    // The index is defined with exactly the content's size and then written from nv.bin.
    tpm_->Tool({"tpm2_nvdefine", name, "-C", "o", "-s", std::to_string(contents.size()), "-a",
                "ownerwrite|authread|ppwrite|ppread|ownerread|no_da"});
    tpm_->Tool({"tpm2_nvwrite", name, "-C", "o", "-i", "nv.bin"});
  }
};

TEST_F(EkChainTest, NvIndicesYieldTheirCertificatesOnceEach) {
  testkit::TestCertificates certs = testkit::MakeTestCertificates();
  Bytes issuer = Der(certs.ca_cert.get()), other = Der(certs.server_cert.get());
  // 200 bytes that open like a DER SEQUENCE of 197 bytes but contain only zeros, placed between
  // two real certificates.
  Bytes stray = TpmWriter().Byte(0x30).Byte(0x81).Byte(197).Bytes(Bytes(197, 0)).ToBytes();
  Bytes first = issuer;
  first.insert(first.end(), stray.begin(), stray.end());
  first.insert(first.end(), other.begin(), other.end());
  // 40 trailing zero bytes after the last certificate.
  first.insert(first.end(), 40, 0);
  ASSERT_GT(first.size(), 1024u);  // read in three pieces
  WriteIndex(kEkChainIndices[0], first);
  WriteIndex(kEkChainIndices[1], issuer);

  auto device = TbsDevice::Open();
  EXPECT_EQ(EkCertificate::TryReadNvIndex(*device, kEkChainIndices[0]), first);
  // Index order is kept: the stray element is dropped, and the issuer from the second index shows
  // up a second time.
  EXPECT_EQ(EkCertificate::ReadNvEkChain(*device), (std::vector<Bytes>{issuer, other, issuer}));
  EXPECT_EQ(EkCertificate::BuildEkChain(Bytes{}, *device, false),
            (std::vector<Bytes>{issuer, other}));
  EXPECT_EQ(WindowsTpmAttestor::Open(false)->EkChain(), (std::vector<Bytes>{issuer, other}));
  // An index that was never written yields nullopt.
  EXPECT_EQ(EkCertificate::TryReadNvIndex(*device, 0x01C00103), std::nullopt);
}

}  // namespace
}  // namespace kova::tpm
