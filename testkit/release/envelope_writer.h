// Signature files for tests: good ones by default, and each kind of bad one by a fault switch.
//
//   std::string sig = WriteEnvelope(kManifestType, manifest_bytes);            // release key
//   std::string bad = WriteEnvelope(kHeadType, head, {.signers = {&TestKey::Status()},
//                                                     .fault = EnvelopeFault::kPadBitsSet});
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testkit/release/test_keys.h"

namespace kova::testkit {

inline constexpr std::string_view kHeadType = "application/vnd.kova.head+json";
inline constexpr std::string_view kManifestType = "application/vnd.kova.client-manifest+json";
inline constexpr std::string_view kPointerType = "application/vnd.kova.launcher-pointer+json";

enum class EnvelopeFault {
  kNone,
  kWrongType,           // names the head's type (or, for a head, the manifest's)
  kWrongPayloadHash,    // payload_sha256 of other bytes
  kUnsortedKeyIds,      // two signatures in descending key id order
  kDuplicateKeyId,      // the first signature twice
  kNoSignatures,        // an empty list
  kNineSignatures,      // nine signatures by nine keys, sorted
  kPadBitsSet,          // the first sig's unused low bits set
  kCorruptedSignature,  // the first signature's last byte flipped
  kUnknownSigner,       // signed by the untrusted key instead
};

struct EnvelopeOptions {
  std::vector<const TestKey*> signers = {&TestKey::Release()};
  EnvelopeFault fault = EnvelopeFault::kNone;
};

// DSSE v1 pre-authentication encoding, the testkit's own.
std::string TkPae(std::string_view payload_type, std::string_view payload);

// A signature file over `payload`, signed by the options' signers (sorted by key id).
std::string WriteEnvelope(std::string_view payload_type, std::string_view payload,
                          const EnvelopeOptions& options = {});

// The signature file for the given fields as they stand (signature texts already in base64).
std::string WriteEnvelopeFields(std::string_view payload_type, std::string_view payload_sha256_hex,
                                const std::vector<std::pair<std::string, std::string>>& key_sigs);

}  // namespace kova::testkit
