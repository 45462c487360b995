/*
 * Parses a TPMT_PUBLIC field by field in wire order, and writes it back in the same order under
 * the same conditions, so RequireCanonical can check that re-encoding reproduces the input byte
 * for byte. Fields behind an algorithm that is TPM_ALG_NULL are neither read nor written. ToRsa
 * turns the parsed RSA fields into a modulus and a minimal big-endian exponent.
 */
#include "tpm/tpm_public.h"

#include <algorithm>

namespace kova::tpm {
Tpm2Public Tpm2Public::Parse(ByteSpan data) {
  TpmReader r(data);
  Tpm2Public p;
  p.type = r.ReadU16();
  if (p.type != TPM_ALG_RSA && p.type != TPM_ALG_ECC) {
    throw TpmFormatException("unsupported TPMT_PUBLIC type 0x" + Hex4(p.type));
  }
  p.name_alg = r.ReadU16();
  p.object_attributes = r.ReadU32();
  p.auth_policy = ToBytes(r.ReadSized());
  p.symmetric_algorithm = r.ReadU16();
  if (p.symmetric_algorithm != TPM_ALG_NULL) {
    p.symmetric_key_bits = r.ReadU16();
    p.symmetric_mode = r.ReadU16();
  }
  p.scheme = r.ReadU16();
  // No hash follows a NULL scheme; scheme_hash then holds TPM_ALG_NULL.
  p.scheme_hash = p.scheme != TPM_ALG_NULL ? r.ReadU16() : TPM_ALG_NULL;
  if (p.type == TPM_ALG_RSA) {
    p.key_bits = r.ReadU16();
    p.exponent = r.ReadU32();
    p.modulus = ToBytes(r.ReadSized());
  } else {
    p.curve_id = r.ReadU16();
    p.kdf_scheme = r.ReadU16();
    if (p.kdf_scheme != TPM_ALG_NULL) p.kdf_hash = r.ReadU16();
    p.x = ToBytes(r.ReadSized());
    p.y = ToBytes(r.ReadSized());
  }
  r.RequireEnd("TPMT_PUBLIC");
  // raw keeps the input as given, not the re-encoding.
  p.raw = ToBytes(data);
  return p;
}

Tpm2Public Tpm2Public::RequireCanonical(ByteSpan data) {
  Tpm2Public p = Parse(data);
  Bytes again = p.Encode();
  // The four-iterator std::equal also fails when the lengths differ.
  if (!std::equal(again.begin(), again.end(), data.begin(), data.end())) {
    throw TpmFormatException("the TPMT_PUBLIC is not in canonical form");
  }
  return p;
}

Bytes Tpm2Public::Encode() const {
  TpmWriter w;
  w.U16(type).U16(name_alg).U32(object_attributes).Sized(auth_policy).U16(symmetric_algorithm);
  if (symmetric_algorithm != TPM_ALG_NULL) w.U16(symmetric_key_bits).U16(symmetric_mode);
  w.U16(scheme);
  if (scheme != TPM_ALG_NULL) w.U16(scheme_hash);
  if (type == TPM_ALG_RSA) {
    w.U16(key_bits).U32(exponent).Sized(modulus);
  } else {
    w.U16(curve_id).U16(kdf_scheme);
    if (kdf_scheme != TPM_ALG_NULL) w.U16(kdf_hash);
    w.Sized(x).Sized(y);
  }
  return w.ToBytes();
}

RsaKeyParts Tpm2Public::ToRsa() const {
  if (type != TPM_ALG_RSA) throw InvalidOperationException("not an RSA key");
  std::uint32_t e = exponent == 0 ? 65537 : exponent;
  Bytes be{static_cast<std::uint8_t>(e >> 24), static_cast<std::uint8_t>(e >> 16),
           static_cast<std::uint8_t>(e >> 8), static_cast<std::uint8_t>(e)};
  std::size_t skip = 0;
  while (skip < 3 && be[skip] == 0) ++skip;
  return {modulus, Bytes(be.begin() + skip, be.end())};
}

}  // namespace kova::tpm
