// Registration of the PC's attestation key with the gate by credential activation, over two
// seams: the gate's HTTPS transport and the TPM.
#pragma once

#include <cstdint>
#include <optional>
#include "base/cancel.h"
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/secret_bytes.h"
#include "tpm/gate_messages.h"
#include "tpm/tpm_codec.h"

namespace kova::tpm {

// A freshly created and loaded attestation key, as TPM2_Create and TPM2_CertifyCreation gave it.
struct AttestationParameters {
  Bytes public_area;         // TPMT_PUBLIC, canonical, no size prefix
  Bytes create_data;         // TPMS_CREATION_DATA
  Bytes create_attestation;  // TPMS_ATTEST from TPM2_CertifyCreation
  Bytes create_signature;    // TPMT_SIGNATURE over it

  AkParams ToAkParams() const {
    return {public_area, create_data, create_attestation, create_signature};
  }
};

class ITpmAttestor {
 public:
  virtual ~ITpmAttestor() = default;
  // DER certificate of the endorsement key; empty when none was found.
  virtual Bytes EkCert() const = 0;
  // Certificates above the EK certificate; may be empty.
  virtual std::vector<Bytes> EkChain() const = 0;
  virtual AttestationParameters CreateAttestationKey() = 0;
  // `credential` and `secret` are a TPM2B_ID_OBJECT and a TPM2B_ENCRYPTED_SECRET with their
  // size prefixes, as the gate sent them; returns what TPM2_ActivateCredential releases.
  virtual SecretBytes ActivateCredential(ByteSpan credential, ByteSpan secret) = 0;
};

struct GateResponse {
  Bytes body;
  std::int32_t status = 0;
};

class IGateTransport {
 public:
  virtual ~IGateTransport() = default;
  // One HTTPS POST of a JSON body. Blocks; network failures, time-outs and cancellation are
  // thrown.
  virtual GateResponse PostAsync(std::string_view route, ByteSpan body, CancelToken cancel) = 0;
};

// The gate answered with a refusal (or named the wrong key).
class GateException : public Exception {
 public:
  GateException(std::int32_t status, std::optional<std::string> reason, std::string message)
      : Exception(std::move(message)), status_(status), reason_(std::move(reason)) {}
  std::string_view TypeName() const noexcept override { return "GateException"; }
  std::int32_t Status() const noexcept { return status_; }
  const std::optional<std::string>& Reason() const noexcept { return reason_; }

 private:
  std::int32_t status_;
  std::optional<std::string> reason_;
};

// Lower-case hex SHA-256 of a TPMT_PUBLIC: the AK id everywhere in the subsystem.
std::string AkIdOf(ByteSpan public_area);

class GateClient {
 public:
  // Owns neither.
  GateClient(IGateTransport& transport, ITpmAttestor& tpm) : transport_(transport), tpm_(tpm) {}

  // Creates an AK, registers it, activates the gate's credential and returns the AK id. Blocks
  // on the calling worker thread; the same token goes to both posts.
  std::string RegisterAsync(std::uint32_t build, CancelToken cancel);

  // The body read as T when the status is exactly 200, else GateException named after `step`.
  template <typename T>
  static T ReadOrThrow(const GateResponse& response, std::string_view step);

 private:
  IGateTransport& transport_;
  ITpmAttestor& tpm_;
};

}  // namespace kova::tpm
