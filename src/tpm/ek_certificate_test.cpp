/*
 * Tests EkCertificate's certificate search and choice against two freshly generated self-signed
 * RSA certificates shared by the whole suite, an EC certificate from the test CA, and blobs with
 * filler bytes in front. Each RSA fixture keeps its DER and its modulus side by side, so results
 * can be compared byte for byte.
 */
#include "tpm/ek_certificate.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "testkit/net/test_ca.h"

namespace kova::tpm {
namespace {

struct TestCert {
  Bytes der;
  Bytes modulus;
};

// Self-signed with its own 2048-bit key, valid for one hour. The DER is written in two passes,
// first to learn its length and then into the sized buffer. The modulus is the big-endian bytes of
// n with no leading zero.
TestCert MakeRsaCert() {
  testkit::PkeyPtr key(EVP_RSA_gen(2048));
  testkit::X509Ptr cert(X509_new());
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_sign(cert.get(), key.get(), EVP_sha256());
  TestCert made;
  made.der.resize(static_cast<std::size_t>(i2d_X509(cert.get(), nullptr)));
  unsigned char* p = made.der.data();
  i2d_X509(cert.get(), &p);
  BIGNUM* n = nullptr;
  EVP_PKEY_get_bn_param(key.get(), "n", &n);
  made.modulus.resize(static_cast<std::size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, made.modulus.data());
  BN_free(n);
  return made;
}

Bytes EcCert() {
  testkit::TestCertificates certs = testkit::MakeTestCertificates();
  Bytes der(static_cast<std::size_t>(i2d_X509(certs.ca_cert.get(), nullptr)));
  unsigned char* p = der.data();
  i2d_X509(certs.ca_cert.get(), &p);
  return der;
}

// Puts `header` bytes of 0x11 before the certificate, so the certificate starts at offset
// `header`.
Bytes Wrapped(std::size_t header, const Bytes& cert) {
  Bytes blob(header, 0x11);
  blob.insert(blob.end(), cert.begin(), cert.end());
  return blob;
}

class EkCertificateTest : public ::testing::Test {
 protected:
  // Generates both 2048-bit keys once for the whole suite rather than once per test;
  // TearDownTestSuite frees them.
  static void SetUpTestSuite() {
    a_ = new TestCert(MakeRsaCert());
    b_ = new TestCert(MakeRsaCert());
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
  }
  static TestCert* a_;
  static TestCert* b_;
};
TestCert* EkCertificateTest::a_ = nullptr;
TestCert* EkCertificateTest::b_ = nullptr;

TEST_F(EkCertificateTest, FindsACertificateBehindASmallHeaderOnly) {
  Bytes cert, modulus;
  EXPECT_TRUE(EkCertificate::TryExtractRsaCert(Wrapped(12, a_->der), cert, modulus));
  EXPECT_EQ(cert, a_->der);
  EXPECT_EQ(modulus, a_->modulus);
  // With 65 filler bytes the certificate starts past the first 64 offsets, so it is not found. The
  // failed call also leaves `cert` empty, though the call before filled it.
  EXPECT_FALSE(EkCertificate::TryExtractRsaCert(Wrapped(65, a_->der), cert, modulus));
  EXPECT_TRUE(cert.empty());
  EXPECT_FALSE(EkCertificate::TryExtractRsaCert(EcCert(), cert, modulus));
  EXPECT_FALSE(EkCertificate::TryExtractRsaCert(Bytes{}, cert, modulus));
}

TEST_F(EkCertificateTest, PicksTheStoresCertificateOfThisEk) {
  Bytes padded = a_->modulus;
  padded.insert(padded.begin(), 0);
  bool provider_asked = false;
  auto provider = [&]() -> std::optional<Bytes> {
    provider_asked = true;
    return b_->der;
  };
  struct Case {
    Bytes modulus;
    std::vector<Bytes> store;
    std::optional<Bytes> expected;
    bool asks_provider;
  };
  // In order: the EK's modulus picks its certificate out of a wrapped blob and returns the
  // certificate, not the blob; no match falls back to the store's first RSA certificate; a modulus
  // with a leading zero still matches; an empty modulus matches nothing; a store without RSA
  // certificates, or an empty store, goes to the provider.
  const std::vector<Case> cases = {
      {b_->modulus, {a_->der, Wrapped(12, b_->der)}, b_->der, false},
      {Bytes(256, 7), {a_->der, b_->der}, a_->der, false},
      {padded, {b_->der, a_->der}, a_->der, false},
      {Bytes{}, {b_->der, a_->der}, b_->der, false},
      {a_->modulus, {EcCert(), Bytes{1, 2, 3}}, b_->der, true},
      {a_->modulus, {}, b_->der, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    provider_asked = false;
    EXPECT_EQ(EkCertificate::PickEkCertificate(cases[i].modulus, cases[i].store, provider),
              cases[i].expected)
        << i;
    EXPECT_EQ(provider_asked, cases[i].asks_provider) << i;
  }
  EXPECT_EQ(EkCertificate::PickEkCertificate(a_->modulus, {EcCert()},
                                             [] { return std::optional<Bytes>(); }),
            std::nullopt);
}

}  // namespace
}  // namespace kova::tpm
