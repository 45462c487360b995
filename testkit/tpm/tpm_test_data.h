// Hand-built TPM structures for the structure and quote tests.
#pragma once

#include "tpm/tpm_codec.h"
#include "tpm/tpm_constants.h"

namespace kova::tpm::test {

// The launcher's AK shape with a 256-byte modulus and the given exponent field.
inline Bytes RsaAkPublic(std::uint32_t exponent = 0) {
  TpmWriter w;
  w.U16(TPM_ALG_RSA).U16(TPM_ALG_SHA256).U32(0x00050072).U16(0).U16(TPM_ALG_NULL);
  w.U16(TPM_ALG_RSASSA).U16(TPM_ALG_SHA256).U16(2048).U32(exponent);
  Bytes modulus(256, 0xC5);
  w.Sized(modulus);
  return w.ToBytes();
}

// An ECC key with every optional field present: symmetric AES-128-CFB, ECDSA, a KDF hash.
inline Bytes EccPublicWithOptionalFields() {
  TpmWriter w;
  const Bytes policy(32, 0x11), x(32, 0x22), y(32, 0x33);
  w.U16(TPM_ALG_ECC).U16(TPM_ALG_SHA256).U32(0x00030072).Sized(policy);
  w.U16(0x0006).U16(128).U16(0x0043);  // AES, 128, CFB
  w.U16(TPM_ALG_ECDSA).U16(TPM_ALG_SHA384);
  w.U16(TPM_ECC_NIST_P256).U16(0x0020).U16(TPM_ALG_SHA256);  // KDF1_SP800_56A
  w.Sized(x).Sized(y);
  return w.ToBytes();
}

inline Bytes EcdsaSignature() {
  const Bytes r(32, 0x44), s(32, 0x55);
  return TpmWriter().U16(TPM_ALG_ECDSA).U16(TPM_ALG_SHA256).Sized(r).Sized(s).ToBytes();
}

inline Bytes RsaSignature(std::uint16_t sig_alg = TPM_ALG_RSASSA) {
  return TpmWriter().U16(sig_alg).U16(TPM_ALG_SHA256).Sized(Bytes(256, 0x66)).ToBytes();
}

// The head of a TPMS_ATTEST and a few bytes of what follows it.
inline Bytes AttestHead(std::uint16_t type, const Bytes& extra_data) {
  const Bytes signer{0x00, 0x0B, 0x77}, tail{1, 2, 3};
  return TpmWriter()
      .U32(TPM_GENERATED_VALUE)
      .U16(type)
      .Sized(signer)
      .Sized(extra_data)
      .Bytes(tail)
      .ToBytes();
}

}  // namespace kova::tpm::test
