// Deterministic P-256 key pairs for tests, derived from a seed name, with their public forms
// (SPKI, PEM, key id) and a deterministic signer producing raw r||s. Written against OpenSSL
// directly, not the product's key code, so neither can hide a fault of the other.
#pragma once

#include <string>
#include <string_view>

namespace kova::testkit {

class TestKey {
 public:
  // Private scalar: SHA-256("kova-testkit-key:" + seed) mod (n - 1) + 1.
  static TestKey FromSeed(std::string_view seed);
  static const TestKey& Release();    // seed "release"
  static const TestKey& Status();     // seed "status"
  static const TestKey& Untrusted();  // seed "untrusted"

  const std::string& Seed() const { return seed_; }
  const std::string& Spki() const { return spki_; }  // 91 bytes DER
  std::string Pem() const;                           // "-----BEGIN PUBLIC KEY-----\n..."
  std::string KeyId() const;                         // lower-case hex SHA-256 of Spki()

  // ECDSA P-256/SHA-256 over `data`, r||s (64 bytes). The nonce is derived from the key and the
  // message, so the same input always gives the same signature.
  std::string Sign(std::string_view data) const;

 private:
  TestKey() = default;
  std::string seed_;
  std::string private_scalar_;  // 32 bytes big-endian
  std::string spki_;
};

// Helpers of the testkit's own (independent of the product's).
std::string TkSha256(std::string_view data);  // 32 raw bytes
std::string TkHex(std::string_view bytes);    // lower-case
std::string TkBase64(std::string_view bytes);

}  // namespace kova::testkit
