/*
 * Wraps OpenSSL for SHA-256 hashing, lower-case hex, and verification of ECDSA signatures given as
 * 64 raw bytes against a DER-encoded public key. InitCrypto runs the library's one-time set-up
 * without loading its configuration file, and both the hasher and the verifier call it first. Each
 * OpenSSL object is owned through RAII. Verification turns every failure into false; hashing
 * throws CryptographicException instead.
 */
#include "base/crypto/crypto.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>

#include "base/errors.h"

namespace kova {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  // Lets unique_ptr release each OpenSSL type with that type's own free function.
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using SigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// r||s to the DER form OpenSSL verifies.
std::string RawToDer(std::string_view signature) {
  const auto* raw = reinterpret_cast<const unsigned char*>(signature.data());
  SigPtr sig(ECDSA_SIG_new());
  if (!sig) return {};
  // Each half is read as a 32-byte big-endian integer; the caller has already checked that there
  // are 64 bytes in all.
  BIGNUM* r = BN_bin2bn(raw, 32, nullptr);
  BIGNUM* s = BN_bin2bn(raw + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s only on success, so on failure they are freed here;
  // BN_free accepts null.
  if (r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  // Called first with no buffer to get the DER length; the second call writes into the buffer and
  // advances `out`.
  int length = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (length <= 0) return {};
  std::string der(static_cast<std::size_t>(length), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_ECDSA_SIG(sig.get(), &out) != length) return {};
  return der;
}

}  // namespace

void InitCrypto() {
  static std::once_flag once;
  std::call_once(once, [] {
    // An exception leaves the once_flag unset, so a later call tries the set-up again.
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
      throw CryptographicException("the cryptographic library could not be initialised");
    }
  });
}

Sha256Hasher::Sha256Hasher() {
  InitCrypto();
  ctx_ = EVP_MD_CTX_new();
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
    // EVP_MD_CTX_free accepts null, so this also covers a failed allocation.
    EVP_MD_CTX_free(ctx_);
    throw CryptographicException("SHA-256 is not available");
  }
}

Sha256Hasher::~Sha256Hasher() { EVP_MD_CTX_free(ctx_); }

void Sha256Hasher::Update(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) {
    throw CryptographicException("SHA-256 failed");
  }
}

Sha256Digest Sha256Hasher::Finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  // The length check ensures the output filled the whole digest array.
  if (EVP_DigestFinal_ex(ctx_, digest.data(), &length) != 1 || length != digest.size()) {
    throw CryptographicException("SHA-256 failed");
  }
  return digest;
}

Sha256Digest Sha256(std::string_view bytes) {
  Sha256Hasher hasher;
  hasher.Update(bytes);
  return hasher.Finish();
}

std::string LowerHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    // High nibble first, so the byte 0xAB becomes "ab".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::string LowerHex(std::span<const std::uint8_t> bytes) {
  return LowerHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> Sha256Bytes(std::span<const std::uint8_t> bytes) {
  Sha256Digest d =
      Sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return {d.begin(), d.end()};
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256Digest d = Sha256(bytes);
  return LowerHex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

bool VerifyP256(std::string_view spki_der, std::string_view data, std::string_view signature) {
  // Any size other than 64 bytes is refused before OpenSSL is touched.
  if (signature.size() != 64) return false;
  InitCrypto();
  // A refusal leaves entries in the thread's error queue; they must not leak into later calls.
  struct ClearErrors {
    ~ClearErrors() { ERR_clear_error(); }
  } clear_errors;
  const auto* p = reinterpret_cast<const unsigned char*>(spki_der.data());
  PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki_der.size())));
  // A key of any type other than EC is refused.
  if (!key || EVP_PKEY_is_a(key.get(), "EC") != 1) return false;
  std::string der = RawToDer(signature);
  if (der.empty()) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    return false;
  }
  int ok =
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // EVP_DigestVerify returns 1 for a valid signature, 0 for a mismatch and a negative value on
  // error; only 1 counts as valid.
  return ok == 1;
}

}  // namespace kova
