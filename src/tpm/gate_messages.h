// The gate's JSON message records. Bytes travel as padded standard base64, u32 and i32 as JSON
// numbers. Keys are written in the order of the members below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tpm/tpm_codec.h"

namespace kova::tpm {

struct AkParams {
  static constexpr const char* kName = "AkParams";
  Bytes public_area;         // "public"
  Bytes create_data;         // "create_data"
  Bytes create_attestation;  // "create_attestation"
  Bytes create_signature;    // "create_signature"
};

struct RegisterRequest {
  static constexpr const char* kName = "RegisterRequest";
  std::uint32_t build = 0;                     // "build"
  Bytes ek_cert;                               // "ek_cert"
  std::optional<std::vector<Bytes>> ek_chain;  // "ek_chain", left out when null
  std::optional<AkParams> ak;                  // "ak"
};

struct RegisterResponse {
  static constexpr const char* kName = "RegisterResponse";
  std::string id;               // "id"
  Bytes credential;             // "credential"
  Bytes secret;                 // "secret"
  std::int32_t expires_in = 0;  // "expires_in"
};

struct ActivateRequest {
  static constexpr const char* kName = "ActivateRequest";
  std::string id;  // "id"
  Bytes secret;    // "secret"
};

struct ActivateResponse {
  static constexpr const char* kName = "ActivateResponse";
  std::string ak;  // "ak"
};

struct GateError {
  static constexpr const char* kName = "GateError";
  std::string error;                  // "error"
  std::optional<std::string> reason;  // "reason", left out when null
  std::uint32_t min_build = 0;        // "min_build"
};

struct AttestBlock {
  static constexpr const char* kName = "AttestBlock";
  std::string ak;   // "ak": the AK id
  Bytes nonce;      // "nonce"
  Bytes quote;      // "quote"
  Bytes signature;  // "signature"
};

struct TicketRequest {
  static constexpr const char* kName = "TicketRequest";
  std::string account;                // "account"
  std::uint32_t build = 0;            // "build"
  std::optional<AttestBlock> attest;  // "attest", left out when null
};

struct TicketResponse {
  static constexpr const char* kName = "TicketResponse";
  std::string ticket;           // "ticket"
  std::int32_t expires_in = 0;  // "expires_in"
};

struct NonceResponse {
  static constexpr const char* kName = "NonceResponse";
  Bytes nonce;                  // "nonce"
  std::int32_t expires_in = 0;  // "expires_in"
};

}  // namespace kova::tpm
