// ECDSA verification for attestation keys on the NIST prime curves.
#pragma once

#include <cstdint>

#include "tpm/tpm_codec.h"

namespace kova::tpm {

class EcdsaMath {
 public:
  // True when (r, s) is a valid signature of `digest` under the public point (x, y) on the
  // curve with this TPM curve identifier. All integers are unsigned big-endian. False for an
  // unknown curve, r or s outside 1..n-1, a point off the curve, or a failed check; the digest
  // is cut to its leftmost bits when it is longer than the group order.
  static bool Verify(std::uint16_t curve_id, ByteSpan x, ByteSpan y, ByteSpan digest, ByteSpan r,
                     ByteSpan s);
};

}  // namespace kova::tpm
