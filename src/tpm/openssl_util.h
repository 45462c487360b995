// OpenSSL plumbing for the TPM library: start-up without a configuration file, owning pointers,
// digests and the text of the last error.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "tpm/tpm_codec.h"

namespace kova::tpm {

// Initialises libcrypto once, never reading an OpenSSL configuration file (which the
// environment could point elsewhere). Call before any other OpenSSL use.
void EnsureOpenSsl();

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
Bytes Digest(const EVP_MD* md, ByteSpan data);
Bytes Sha256(ByteSpan data);

// An RSA public key from its big-endian modulus and exponent; CryptographicException when it
// does not import.
OpenSslPtr<EVP_PKEY> ImportRsaPublicKey(ByteSpan modulus, ByteSpan exponent);

// The text of OpenSSL's most recent error (and clears the queue), or `fallback`.
std::string LastOpenSslError(const std::string& fallback);

}  // namespace kova::tpm
