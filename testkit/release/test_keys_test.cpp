/*
 * Checks the derived public keys and key ids against fixed values, the PEM line layout, and that
 * Sign is deterministic and accepted by OpenSSL's own verifier. The signature test parses the Spki
 * with d2i_PUBKEY and rewraps r||s with i2d_ECDSA_SIG, so both byte layouts pass through code the
 * signer does not use.
 */
#include "testkit/release/test_keys.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace kova::testkit {
namespace {

// Golden values computed once with an independent implementation of the same derivation.
TEST(TestKeyTest, SeedsGiveTheGoldenPublicKeys) {
  // key refers to the function-local static keys, which live for the whole program, so the
  // reference never dangles.
  struct Case {
    const TestKey& key;
    const char* spki_hex;
    const char* key_id;
  };
  const Case cases[] = {
      {TestKey::Release(),
       "3059301306072a8648ce3d020106082a8648ce3d03010703420004d961865d3edc91a5c0b43f368c1f7cae44b2"
       "308bc862d3e503f26e9dd3a1bd710730f03b1934315e416f1a292e94ea061347f89d2411f1b1bba80cb8a71f1e"
       "24",
       "cab5fae03d853484c1c3ae64928fc188bf8919182e325d588b62f1da7e9ec6a6"},
      {TestKey::Status(),
       "3059301306072a8648ce3d020106082a8648ce3d03010703420004c21b8047386d23609d074ffd932ccccea020"
       "701a3f0eae6e8b943b6b95d75d38e6cd9142d34b44e0c2f321907af4aeb53d4319bc46a7477a88e63ccded30dc"
       "02",
       "00587f576312cbe7d3110b4fe2fccf6b1f30c9e8b7dd22afa39b2bd3c6ec8ed0"},
      {TestKey::Untrusted(),
       "3059301306072a8648ce3d020106082a8648ce3d0301070342000426b3e98a5cf5e14f9aed5c71e3f936de29f0"
       "2752152dfd1b8c7e0f840a2855500a7c30ae287b5b4e760590e90f9c61aead59ef227990fe723e43bc85100b90"
       "74",
       "16e5cf7dc68a2fc64d6cad65fd42f6261d564fb401ee13e86f085be045178198"},
  };
  for (const Case& c : cases) {
    // Adds the seed to any failure message, so a mismatch shows which of the three keys differed.
    SCOPED_TRACE(c.key.Seed());
    EXPECT_EQ(TkHex(c.key.Spki()), c.spki_hex);
    EXPECT_EQ(c.key.KeyId(), c.key_id);
  }
}

TEST(TestKeyTest, PemWrapsTheSpkiAt64Columns) {
  EXPECT_EQ(TestKey::Release().Pem(),
            "-----BEGIN PUBLIC KEY-----\n"
            "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE2WGGXT7ckaXAtD82jB98rkSyMIvI\n"
            "YtPlA/JundOhvXEHMPA7GTQxXkFvGikulOoGE0f4nSQR8bG7qAy4px8eJA==\n"
            "-----END PUBLIC KEY-----\n");
}

TEST(TestKeyTest, SignatureIsDeterministicAndVerifiesWithOpenSsl) {
  const std::string sig = TestKey::Release().Sign("abc");
  // A fixed expected value works only because the nonce is derived rather than random; changing
  // the nonce hash input changes this hex.
  EXPECT_EQ(TkHex(sig),
            "d8b23749b1c8b85bdc898664045e0b4b6535fbc634069f7c44ac44de1507acd3"
            "26642fc6b4d845dc8f6b00c88d84031b6f3245c144c079845158e5590e62c9ab");

  // Verify through OpenSSL's own DER path.
  const std::string& spki = TestKey::Release().Spki();
  const auto* p = reinterpret_cast<const unsigned char*>(spki.data());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())), EVP_PKEY_free);
  ASSERT_TRUE(key);
  ECDSA_SIG* ecdsa = ECDSA_SIG_new();
  const auto* raw = reinterpret_cast<const unsigned char*>(sig.data());
  // Rebuilds an ECDSA_SIG from the two 32-byte halves; ECDSA_SIG_set0 takes ownership of both
  // BIGNUMs, so ECDSA_SIG_free releases them too.
  ECDSA_SIG_set0(ecdsa, BN_bin2bn(raw, 32, nullptr), BN_bin2bn(raw + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // With a null output pointer, i2d allocates der itself; OPENSSL_free releases it at the end.
  int der_len = i2d_ECDSA_SIG(ecdsa, &der);
  ECDSA_SIG_free(ecdsa);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  ASSERT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()), 1);
  // EVP_DigestVerify hashes the three bytes "abc" with SHA-256 itself, the same hash Sign applied.
  EXPECT_EQ(EVP_DigestVerify(ctx.get(), der, static_cast<std::size_t>(der_len),
                             reinterpret_cast<const unsigned char*>("abc"), 3),
            1);
  OPENSSL_free(der);
}

}  // namespace
}  // namespace kova::testkit
