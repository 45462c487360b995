/*
 * Verifies ECDSA signatures whose curve, public point and (r, s) arrive as raw TPM fields. It
 * first range-checks r and s against the group order, then imports the point as an OpenSSL EC
 * public key. Finally it re-encodes (r, s) as DER and passes both to EVP_PKEY_verify. Once import
 * or verification has run, the OpenSSL error queue is cleared before returning.
 */
#include "tpm/ecdsa_math.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <algorithm>

#include "base/crypto/crypto.h"
#include "base/crypto/openssl_util.h"
#include "tpm/tpm_constants.h"

namespace kova::tpm {
namespace {

struct CurveInfo {
  const char* name;
  int nid;
  // Byte length of one coordinate, ceil(bits / 8): 32, 48 and 66 for the 256-, 384- and 521-bit
  // curves.
  std::size_t field_bytes;
};

const CurveInfo* ForTpmCurve(std::uint16_t curve_id) {
  static constexpr CurveInfo kP256{"prime256v1", NID_X9_62_prime256v1, 32};
  static constexpr CurveInfo kP384{"secp384r1", NID_secp384r1, 48};
  static constexpr CurveInfo kP521{"secp521r1", NID_secp521r1, 66};
  switch (curve_id) {
    case TPM_ECC_NIST_P256:
      return &kP256;
    case TPM_ECC_NIST_P384:
      return &kP384;
    case TPM_ECC_NIST_P521:
      return &kP521;
    default:
      return nullptr;
  }
}

// Left-pads a big-endian integer to `size` bytes; false when it does not fit.
bool PadTo(ByteSpan value, std::size_t size, Bytes& out) {
  // Leading zeros are dropped before the size check, so a 33-byte value starting with 0x00 still
  // fits 32 bytes, while any nonzero 33rd byte fails.
  auto first = std::find_if(value.begin(), value.end(), [](std::uint8_t b) { return b != 0; });
  std::size_t significant = static_cast<std::size_t>(value.end() - first);
  if (significant > size) return false;
  out.insert(out.end(), size - significant, 0);
  out.insert(out.end(), first, value.end());
  return true;
}

OpenSslPtr<BIGNUM> ToBn(ByteSpan value) {
  // An empty span yields zero, which InSignatureRange refuses; a null result is refused there too.
  return OpenSslPtr<BIGNUM>(BN_bin2bn(value.data(), static_cast<int>(value.size()), nullptr));
}

bool InSignatureRange(const BIGNUM* value, const BIGNUM* order) {
  // ECDSA requires 1 <= r, s <= n - 1; a null from a failed conversion also counts as out of
  // range.
  return value != nullptr && !BN_is_zero(value) && !BN_is_negative(value) &&
         BN_cmp(value, order) < 0;
}

// Imports the point; OpenSSL refuses coordinates of p or more and points off the curve.
OpenSslPtr<EVP_PKEY> ImportPoint(const CurveInfo& curve, ByteSpan x, ByteSpan y) {
  // Uncompressed point 0x04 || X || Y, with each coordinate padded to the field size: 65 bytes on
  // P-256.
  Bytes point{0x04};
  if (!PadTo(x, curve.field_bytes, point) || !PadTo(y, curve.field_bytes, point)) return nullptr;
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  if (build == nullptr) return nullptr;
  OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, curve.name, 0);
  OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  OSSL_PARAM_BLD_free(build);
  EVP_PKEY* key = nullptr;
  OpenSslPtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx.get()) == 1) {
    EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params);
  }
  OSSL_PARAM_free(params);
  return OpenSslPtr<EVP_PKEY>(key);
}

// The DER ECDSA-Sig-Value for (r, s).
Bytes EncodeSignature(OpenSslPtr<BIGNUM> r, OpenSslPtr<BIGNUM> s) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // set0 takes r and s only on success; on failure the smart pointers still own and free them.
  if (sig == nullptr || ECDSA_SIG_set0(sig, r.get(), s.get()) != 1) {
    ECDSA_SIG_free(sig);
    return {};
  }
  r.release();
  s.release();
  unsigned char* der = nullptr;
  int size = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (size <= 0) return {};
  Bytes out(der, der + size);
  OPENSSL_free(der);
  return out;
}

}  // namespace

bool EcdsaMath::Verify(std::uint16_t curve_id, ByteSpan x, ByteSpan y, ByteSpan digest, ByteSpan r,
                       ByteSpan s) {
  InitCrypto();
  const CurveInfo* curve = ForTpmCurve(curve_id);
  if (curve == nullptr) return false;
  // The group is needed only for its order, so it is freed as soon as both range checks are done.
  EC_GROUP* group = EC_GROUP_new_by_curve_name(curve->nid);
  if (group == nullptr) return false;
  OpenSslPtr<BIGNUM> r_bn = ToBn(r);
  OpenSslPtr<BIGNUM> s_bn = ToBn(s);
  bool in_range = InSignatureRange(r_bn.get(), EC_GROUP_get0_order(group)) &&
                  InSignatureRange(s_bn.get(), EC_GROUP_get0_order(group));
  EC_GROUP_free(group);
  if (!in_range) return false;

  OpenSslPtr<EVP_PKEY> key = ImportPoint(*curve, x, y);
  if (key == nullptr) {
    ERR_clear_error();
    return false;
  }
  Bytes der = EncodeSignature(std::move(r_bn), std::move(s_bn));
  OpenSslPtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  bool ok = !der.empty() && ctx != nullptr && EVP_PKEY_verify_init(ctx.get()) == 1 &&
            EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
  ERR_clear_error();  // a refused signature leaves errors queued
  return ok;
}

}  // namespace kova::tpm
