/*
 * Checks a TPM 2.0 quote. It parses the stored AK and the signature, then hashes the quote with
 * the signature's hash, but only SHA-256, SHA-384 or SHA-512. It verifies the signature according
 * to the key's type, and only then parses the quote and compares its extra data with the expected
 * bytes. Each problem is returned as a message and success as nullopt. Parse and crypto exceptions
 * are caught and turned into those messages.
 */
#include "tpm/quote_verifier.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include "base/crypto/crypto.h"
#include "base/crypto/openssl_util.h"
#include "tpm/ecdsa_math.h"
#include "tpm/tpm_constants.h"
#include "tpm/tpm_public.h"
#include "tpm/tpm_signature.h"

namespace kova::tpm {
namespace {

// Imports the AK's modulus and exponent and verifies the signature over the digest already
// computed. It uses PKCS#1 v1.5 padding, or for RSAPSS uses PSS with MGF1 and a salt length both
// tied to `md`. A failing setup throws CryptographicException, while a signature that does not
// match only returns false.
bool VerifyRsa(const Tpm2Public& ak, const Tpm2Signature& sig, const EVP_MD* md, ByteSpan digest) {
  RsaKeyParts parts = ak.ToRsa();
  OpenSslPtr<EVP_PKEY> key = ImportRsaPublicKey(parts.modulus, parts.exponent);
  OpenSslPtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (ctx == nullptr || EVP_PKEY_verify_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) {
    throw CryptographicException(LastOpenSslError("the RSA verification does not start"));
  }
  bool pss = sig.sig_alg == TPM_ALG_RSAPSS;
  if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING) !=
          1 ||
      (pss && (EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) != 1 ||
               EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST) != 1))) {
    throw CryptographicException(LastOpenSslError("the RSA padding cannot be set"));
  }
  int result = EVP_PKEY_verify(ctx.get(), sig.rsa_signature.data(), sig.rsa_signature.size(),
                               digest.data(), digest.size());
  ERR_clear_error();  // a signature of the wrong length or padding is simply not valid
  return result == 1;
}

// Step 5: the signature against the key, by the key's type.
std::optional<std::string> CheckSignature(const Tpm2Public& ak, const Tpm2Signature& sig,
                                          const EVP_MD* md, ByteSpan digest) {
  try {
    if (ak.IsRsa()) {
      if (!sig.IsRsa()) return "an RSA AK with a non-RSA signature";
      if (!VerifyRsa(ak, sig, md, digest)) return "signature does not verify";
      return std::nullopt;
    }
    // Any AK that is not RSA is treated as ECC here, so ECDSA is the only signature accepted for
    // it.
    if (sig.sig_alg != TPM_ALG_ECDSA) return "an ECC AK with a non-ECDSA signature";
    if (!EcdsaMath::Verify(ak.curve_id, ak.x, ak.y, digest, sig.r, sig.s)) {
      return "ECDSA signature does not verify";
    }
    return std::nullopt;
  } catch (const CryptographicException& e) {
    return "the AK does not import or the signature does not read: " + e.Message();
  }
}

}  // namespace

const EVP_MD* QuoteVerifier::StrongHash(std::uint16_t hash_alg) {
  InitCrypto();
  switch (hash_alg) {
    case TPM_ALG_SHA256:
      return EVP_sha256();
    case TPM_ALG_SHA384:
      return EVP_sha384();
    case TPM_ALG_SHA512:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

std::optional<std::string> QuoteVerifier::Verify(ByteSpan ak_public, ByteSpan quote,
                                                 ByteSpan signature, ByteSpan expected_data) {
  InitCrypto();
  Tpm2Public ak;
  try {
    ak = Tpm2Public::Parse(ak_public);
  } catch (const TpmFormatException& e) {
    return "the stored AK: " + e.Message();
  }
  Tpm2Signature sig;
  try {
    sig = Tpm2Signature::Parse(signature);
  } catch (const TpmFormatException& e) {
    return "signature: " + e.Message();
  }
  // SHA-1 and any other hash give nullptr, and the message shows the algorithm as four hex digits,
  // such as 0x0004 for SHA-1.
  const EVP_MD* md = StrongHash(sig.hash);
  if (md == nullptr) return "signature hash 0x" + Hex4(sig.hash);
  Bytes digest;
  try {
    digest = Digest(md, quote);
  } catch (const CryptographicException& e) {
    return "the AK does not import or the signature does not read: " + e.Message();
  }
  if (auto problem = CheckSignature(ak, sig, md, digest)) return problem;

  // The quote is parsed only after its signature has verified. A quote with a byte appended
  // therefore fails as "signature does not verify", not as a format error.
  Tpm2Attest attest;
  try {
    attest = Tpm2Attest::Parse(quote);
  } catch (const TpmFormatException& e) {
    return e.Message();
  }
  if (!attest.IsTpmGeneratedQuote()) return "not a TPM-generated quote";
  if (!FixedTimeEquals(attest.extra_data, expected_data)) {
    return "the quote is for another nonce, account or build";
  }
  return std::nullopt;
}

bool FixedTimeEquals(ByteSpan a, ByteSpan b) {
  // Lengths are public; only the contents are compared in fixed time.
  if (a.size() != b.size()) return false;
  // Checking for empty first keeps two empty spans from being handed to CRYPTO_memcmp, and two
  // empty spans count as equal.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kova::tpm
