/*
 * Wraps OpenSSL's EVP interface: one-shot digests, building an RSA public key from raw big-endian
 * parts, and turning the error queue into text. Each entry calls InitCrypto first, and failures
 * throw CryptographicException with text from LastOpenSslError.
 */
#include "base/crypto/openssl_util.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/param_build.h>

#include "base/crypto/crypto.h"
#include "base/errors.h"

namespace kova {

std::vector<std::uint8_t> Digest(const EVP_MD* md, std::span<const std::uint8_t> data) {
  InitCrypto();
  // Sized for the largest digest, then cut to the length EVP_Digest reports, for example 32 bytes
  // for SHA-256.
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr) != 1) {
    throw CryptographicException(LastOpenSslError("the digest failed"));
  }
  out.resize(size);
  return out;
}

OpenSslPtr<EVP_PKEY> ImportRsaPublicKey(std::span<const std::uint8_t> modulus,
                                        std::span<const std::uint8_t> exponent) {
  InitCrypto();
  OpenSslPtr<BIGNUM> n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
  OpenSslPtr<BIGNUM> e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  if (n == nullptr || e == nullptr || build == nullptr) {
    OSSL_PARAM_BLD_free(build);
    throw CryptographicException("out of memory");
  }
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n.get());
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e.get());
  // The builder is freed once it has produced the parameter array, which is freed in turn after
  // the import, whether it succeeds or fails.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  OSSL_PARAM_BLD_free(build);
  OpenSslPtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  bool ok = params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
            EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  OSSL_PARAM_free(params);
  // A failed import, or a zero modulus, frees any key made and throws with OpenSSL's error text.
  if (!ok || BN_is_zero(n.get())) {
    EVP_PKEY_free(key);
    throw CryptographicException(LastOpenSslError("the RSA key does not import"));
  }
  return OpenSslPtr<EVP_PKEY>(key);
}

std::string LastOpenSslError(const std::string& fallback) {
  // Only the first queued error is read; ERR_clear_error drops the rest, so they cannot show up in
  // a later message. The text is cut to 256 bytes.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace kova
