// TPMT_SIGNATURE and the head of TPMS_ATTEST.
#pragma once

#include <cstdint>

#include "tpm/tpm_codec.h"
#include "tpm/tpm_constants.h"

namespace kova::tpm {

struct Tpm2Signature {
  std::uint16_t sig_alg = 0;
  std::uint16_t hash = 0;
  Bytes rsa_signature;  // RSASSA and RSAPSS
  Bytes r;              // ECDSA
  Bytes s;

  bool IsRsa() const { return sig_alg == TPM_ALG_RSASSA || sig_alg == TPM_ALG_RSAPSS; }

  // RSASSA, RSAPSS or ECDSA; trailing bytes are refused.
  static Tpm2Signature Parse(ByteSpan data);
};

struct Tpm2Attest {
  std::uint32_t magic = 0;
  std::uint16_t type = 0;
  Bytes extra_data;

  bool IsTpmGeneratedQuote() const {
    return magic == TPM_GENERATED_VALUE && type == TPM_ST_ATTEST_QUOTE;
  }

  // Reads up to extraData; what follows it is not looked at.
  static Tpm2Attest Parse(ByteSpan data);
};

}  // namespace kova::tpm
