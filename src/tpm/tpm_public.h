// TPMT_PUBLIC of RSA and ECC keys: parsing, canonical re-encoding and the RSA key parts.
#pragma once

#include <cstdint>

#include "tpm/tpm_codec.h"
#include "tpm/tpm_constants.h"

namespace kova::tpm {

struct RsaKeyParts {
  Bytes modulus;   // big-endian
  Bytes exponent;  // big-endian, without leading zero bytes
};

struct Tpm2Public {
  std::uint16_t type = 0;
  std::uint16_t name_alg = 0;
  std::uint32_t object_attributes = 0;
  Bytes auth_policy;
  std::uint16_t symmetric_algorithm = 0;
  std::uint16_t symmetric_key_bits = 0;  // only when the algorithm is not TPM_ALG_NULL
  std::uint16_t symmetric_mode = 0;
  std::uint16_t scheme = 0;
  std::uint16_t scheme_hash = 0;  // TPM_ALG_NULL when the scheme is TPM_ALG_NULL
  // RSA
  std::uint16_t key_bits = 0;
  std::uint32_t exponent = 0;  // 0 means 65537
  Bytes modulus;
  // ECC
  std::uint16_t curve_id = 0;
  std::uint16_t kdf_scheme = 0;
  std::uint16_t kdf_hash = 0;  // only when the kdf scheme is not TPM_ALG_NULL
  Bytes x;
  Bytes y;
  // The exact bytes this was parsed from.
  Bytes raw;

  bool IsRsa() const { return type == TPM_ALG_RSA; }

  // Parses a TPMT_PUBLIC (no size prefix); trailing bytes are refused.
  static Tpm2Public Parse(ByteSpan data);
  // Parses and requires that Encode gives back exactly the input.
  static Tpm2Public RequireCanonical(ByteSpan data);
  Bytes Encode() const;
  // InvalidOperationException "not an RSA key" for an ECC key.
  RsaKeyParts ToRsa() const;
};

}  // namespace kova::tpm
