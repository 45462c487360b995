// The gate's side of credential activation (TPM2_MakeCredential done in software): binds a
// credential to an AK's name so that only the TPM holding both the EK and that AK releases it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kova::testkit {

using Bytes = std::vector<std::uint8_t>;

struct MadeCredential {
  Bytes credential;  // TPM2B_ID_OBJECT with its size prefix
  Bytes secret;      // TPM2B_ENCRYPTED_SECRET with its size prefix
};

// The name of an object with nameAlg SHA-256: 00 0B and the SHA-256 of its TPMT_PUBLIC.
Bytes Sha256Name(std::span<const std::uint8_t> public_area);

// KDFa of the TPM library with HMAC-SHA-256; `label` without its terminating zero.
Bytes KdfaSha256(std::span<const std::uint8_t> key, const char* label,
                 std::span<const std::uint8_t> context_u, std::span<const std::uint8_t> context_v,
                 std::uint32_t bits);

// For an RSA-2048 EK with nameAlg SHA-256 and AES-128 CFB as its symmetric algorithm.
// `seed` (32 bytes) is random when empty.
MadeCredential MakeCredential(std::span<const std::uint8_t> ek_modulus, std::uint32_t ek_exponent,
                              std::span<const std::uint8_t> ak_name,
                              std::span<const std::uint8_t> credential, Bytes seed = {});

}  // namespace kova::testkit
