// The public template of the launcher's attestation key: restricted RSA-2048 signing key,
// RSASSA with SHA-256, no policy.
#pragma once

#include "tpm/tpm_codec.h"

namespace kova::tpm {

class AkShape {
 public:
  // The 22 bytes before unique.
  static Bytes Prefix();
  // The prefix and an empty unique: what TPM2_Create is given.
  static Bytes Template();
  // True for exactly the prefix, a modulus size of 256 and a 256-byte modulus.
  static bool Matches(ByteSpan public_area);

  static constexpr std::uint32_t kObjectAttributes = 0x00050072;
};

}  // namespace kova::tpm
