// OpenSSL plumbing shared by the signature and TPM code: owning pointers, digests, RSA key
// import and the text of the last error. Start-up is InitCrypto (crypto.h).
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include <cstdint>
#include <span>
#include <vector>

namespace kova {

struct OpenSslFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
template <typename T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

// Hashes `data` with `md`.
std::vector<std::uint8_t> Digest(const EVP_MD* md, std::span<const std::uint8_t> data);

// An RSA public key from its big-endian modulus and exponent; CryptographicException when it
// does not import.
OpenSslPtr<EVP_PKEY> ImportRsaPublicKey(std::span<const std::uint8_t> modulus,
                                        std::span<const std::uint8_t> exponent);

// The text of OpenSSL's most recent error (and clears the queue), or `fallback`.
std::string LastOpenSslError(const std::string& fallback);

}  // namespace kova
