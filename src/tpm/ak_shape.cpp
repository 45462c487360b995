/*
 * Builds the fixed byte layout of the attestation key's public area, and checks a public area
 * returned by the TPM against that layout byte for byte.
 */
#include "tpm/ak_shape.h"

#include <algorithm>

#include "tpm/tpm_constants.h"

namespace kova::tpm {

Bytes AkShape::Prefix() {
  TpmWriter w(32);
  w.U16(TPM_ALG_RSA).U16(TPM_ALG_SHA256).U32(kObjectAttributes).U16(0);  // empty authPolicy
  w.U16(TPM_ALG_NULL);                                                   // symmetric
  w.U16(TPM_ALG_RSASSA).U16(TPM_ALG_SHA256);
  w.U16(2048).U32(0);  // keyBits, default exponent
  return w.ToBytes();
}

Bytes AkShape::Template() {
  Bytes t = Prefix();
  t.insert(t.end(), {0, 0});
  return t;
}

bool AkShape::Matches(ByteSpan public_area) {
  Bytes prefix = Prefix();
  // The area must be 280 bytes: the 22-byte prefix, a 2-byte size and a 256-byte modulus; the size
  // bytes 0x01 0x00 read big-endian as 256.
  if (public_area.size() != prefix.size() + 2 + 256) return false;
  return std::equal(prefix.begin(), prefix.end(), public_area.begin()) &&
         public_area[prefix.size()] == 0x01 && public_area[prefix.size() + 1] == 0x00;
}

}  // namespace kova::tpm
