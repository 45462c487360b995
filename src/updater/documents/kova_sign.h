// Signature files: a canonical-JSON envelope naming the signed document's media type and
// SHA-256, with 1 to 8 ECDSA P-256 signatures over the DSSE v1 pre-authentication encoding.
//
//   std::vector<std::string> ids = KovaSign::Verify(KovaSign::kHeadType, head_bytes, sig_bytes,
//                                                   roots.StatusKeys());
//   KovaSign::CheckVersionStep(last_version, manifest_version);
// Every refusal is a RefusedException with one sentence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "updater/documents/public_key.h"

namespace kova::updater {

class KovaSign {
 public:
  static constexpr std::size_t kMaxEnvelopeBytes = 65536;
  static constexpr std::size_t kMaxSignatures = 8;
  static constexpr std::int64_t kMaxVersionStep = 1000;

  static constexpr std::string_view kHeadType = "application/vnd.kova.head+json";
  static constexpr std::string_view kManifestType = "application/vnd.kova.client-manifest+json";
  static constexpr std::string_view kPointerType = "application/vnd.kova.launcher-pointer+json";

  struct Signature {
    std::string key_id;  // 64 lower-case hex
    std::string bytes;   // r||s, 64 bytes
  };
  // A parsed signature file (format and kind are checked, then dropped).
  struct Envelope {
    std::vector<Signature> signatures;  // strictly ascending by key id
    std::string payload_type;           // UTF-8
    std::string payload_sha256;         // 64 lower-case hex
  };

  static Envelope ParseEnvelope(std::string_view signature_file);

  // "DSSEv1 <len(type)> <type> <len(payload)> <payload>".
  static std::string Pae(std::string_view payload_type, std::string_view payload);

  // The key ids (in envelope order) of trusted keys whose signatures verify over `payload`;
  // refuses unless there are at least `threshold` of them.
  static std::vector<std::string> Verify(std::string_view payload_type, std::string_view payload,
                                         std::string_view signature_file, const KeyRing& ring,
                                         int threshold = 1);

  // A signed version may only move forward, and by at most kMaxVersionStep.
  static void CheckVersionStep(std::int64_t last, std::int64_t next);
};

}  // namespace kova::updater
