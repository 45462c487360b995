// Keys, quotes and credential activation on a SoftwareTpm through tpm2-tools, standing in for
// the launcher's own attestor in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/tpm/software_tpm.h"

namespace kova::testkit {

using Bytes = std::vector<std::uint8_t>;

struct ToolKey {
  std::string context;  // saved context file in the TPM's folder
  Bytes public_area;    // TPMT_PUBLIC, no size prefix
  std::string scheme;   // signing scheme as tpm2-tools names it; empty for the EK
};

// The RSA-2048 endorsement key from the TCG default template.
ToolKey CreateEk(const SoftwareTpm& tpm);

// An attestation key under the EK. `algorithm` as tpm2-tools names it ("rsa", "ecc",
// "ecc384", "ecc521"), `hash` ("sha1", "sha256", ...) and `scheme` ("rsassa", "rsapss",
// "ecdsa").
ToolKey CreateAk(const SoftwareTpm& tpm, const ToolKey& ek, const std::string& algorithm,
                 const std::string& hash, const std::string& scheme);

struct SignedAttest {
  Bytes attest;     // TPMS_ATTEST
  Bytes signature;  // TPMT_SIGNATURE
};

// TPM2_Quote over PCR 0 of the SHA-256 bank with the given qualifying data.
SignedAttest Quote(const SoftwareTpm& tpm, const ToolKey& ak, const Bytes& qualifying_data,
                   const std::string& hash);
// TPM2_Certify of the key by itself: a signed TPMS_ATTEST of type TPM_ST_ATTEST_CERTIFY.
SignedAttest CertifySelf(const SoftwareTpm& tpm, const ToolKey& ak, const std::string& hash);

// TPM2_ActivateCredential with the AK and the EK (under its endorsement policy). `credential`
// and `secret` carry their TPM2B size prefixes.
Bytes ActivateCredential(const SoftwareTpm& tpm, const ToolKey& ak, const ToolKey& ek,
                         const Bytes& credential, const Bytes& secret);

}  // namespace kova::testkit
