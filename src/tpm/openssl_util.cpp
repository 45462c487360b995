/*
 * Wraps libcrypto's one-time start-up, digests and error text; digests run the start-up first.
 */
#include "tpm/openssl_util.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <mutex>

namespace kova::tpm {

void EnsureOpenSsl() {
  static std::once_flag once;
  std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr); });
}

Bytes Digest(const EVP_MD* md, ByteSpan data) {
  EnsureOpenSsl();
  // The buffer starts at the largest digest size and is then cut to the size OpenSSL reports, 32
  // for SHA-256.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr) != 1) {
    throw CryptographicException(LastOpenSslError("the digest failed"));
  }
  out.resize(size);
  return out;
}

Bytes Sha256(ByteSpan data) {
  EnsureOpenSsl();
  return Digest(EVP_sha256(), data);
}

std::string LastOpenSslError(const std::string& fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  // Code 0 means the error queue was empty, so the caller's fallback is used.
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace kova::tpm
