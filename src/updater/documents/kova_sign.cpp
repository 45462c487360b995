/*
 * Parses and checks signature envelopes and verifies them against a payload and a key ring.
 * ParseEnvelope parses the canonical JSON, checks each field's type and form, and passes each
 * signature entry through ParseSignature in order, handing it the previous entry's key id so that
 * ordering is checked as entries are read. Verify parses the envelope and matches its payload type
 * and SHA-256 against the given bytes before any signature work. It then verifies each signature
 * whose key id the ring holds over the Pae encoding and compares the count of good ones with the
 * threshold. CheckVersionStep stands apart and bounds a version change.
 */
#include "updater/documents/kova_sign.h"

#include "base/crypto/base64.h"
#include "base/crypto/crypto.h"
#include "updater/documents/canonical_json.h"
#include "updater/documents/json_schema.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

// Base64 of 64 bytes: 21 full three-byte groups plus one leftover byte make 22 groups of four
// characters, which is 88 characters, the last two being padding.
constexpr std::size_t kSigTextSize = 88;
// How many key id characters refusal messages show.
constexpr std::size_t kKeyIdPrefix = 16;

bool IsSigText(std::u16string_view text) {
  // Checks only the shape: 86 characters of the standard alphabet, then "==". URL-safe characters
  // such as '-' are refused. Whether the last character's unused bits are zero is left to the
  // round trip in ParseSignature.
  if (text.size() != kSigTextSize || text[86] != u'=' || text[87] != u'=') return false;
  for (std::size_t i = 0; i < 86; ++i) {
    char16_t c = text[i];
    bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
              c == u'+' || c == u'/';
    if (!ok) return false;
  }
  return true;
}

// `previous` is the key id of the entry before, or null for the first.
KovaSign::Signature ParseSignature(const JsonValue& entry, std::size_t index,
                                   const std::string* previous) {
  // Prefix of every message about this entry, e.g. "signatures[1]".
  const std::string where = "signatures[" + std::to_string(index) + "]";
  Schema::Keys(entry, where, {"keyid", "sig"}, {}, Schema::Refuse, KeyCheck::kExact);
  const JsonValue& key_id = entry["keyid"];
  if (!Schema::IsHex64(key_id)) throw RefusedException(where + ": keyid is not 64 lower-case hex");
  // Key ids are all 64 lower-case hex characters, so string order is numeric order. Requiring
  // "greater" rather than "not less" also refuses a repeated key id.
  if (previous != nullptr && !(key_id.Utf8() > *previous)) {
    throw RefusedException("signatures are not strictly sorted by keyid");
  }
  const JsonValue& sig = entry["sig"];
  if (sig.Kind() != JsonKind::String || !IsSigText(sig.String())) {
    throw RefusedException(where + ": sig is not base64 of 64 bytes");
  }
  // The shape check above makes the decoded value 64 bytes.
  std::string text = sig.Utf8();  // ASCII by the check above
  std::string bytes = DecodeBase64(text);
  // Of the 86th character's six bits only two belong to the last byte. Re-encoding reproduces the
  // text only when the other four are zero, so "...AB==" (B is 1) is refused while "...AA=="
  // passes.
  if (EncodeBase64(bytes) != text) {
    throw RefusedException(where + ": sig is not canonical base64 (pad bits set)");
  }
  return {key_id.Utf8(), std::move(bytes)};
}

// Names the document in the payload_sha256 refusal; any type other than the three known ones is
// called "payload".
std::string_view DocumentWord(std::string_view payload_type) {
  if (payload_type == KovaSign::kManifestType) return "manifest";
  if (payload_type == KovaSign::kHeadType) return "head";
  if (payload_type == KovaSign::kPointerType) return "launcher pointer";
  return "payload";
}

}  // namespace

KovaSign::Envelope KovaSign::ParseEnvelope(std::string_view signature_file) {
  // Checked before parsing, so an oversized file is refused whatever its content.
  if (signature_file.size() > kMaxEnvelopeBytes) {
    throw RefusedException("signature file is larger than " + std::to_string(kMaxEnvelopeBytes) +
                           " bytes");
  }
  // Parse refuses bytes that are not in canonical form. Keys then demands exactly these five keys.
  JsonValue doc = CanonicalJson::Parse(signature_file, "signature file");
  Schema::Keys(doc, "signature file",
               {"format", "kind", "payload_type", "payload_sha256", "signatures"}, {},
               Schema::Refuse, KeyCheck::kExact);
  const JsonValue& kind = doc["kind"];
  if (kind.Kind() != JsonKind::String || kind.Text() != "kova-signature") {
    throw RefusedException("kind is not 'kova-signature'");
  }
  const JsonValue& format = doc["format"];
  // The kind check means a string "1" is refused as well as any other integer.
  if (format.Kind() != JsonKind::Integer || format.Int() != 1) {
    throw RefusedException("format is not 1");
  }
  const JsonValue& payload_type = doc["payload_type"];
  if (payload_type.Kind() != JsonKind::String) {
    throw RefusedException("payload_type is not a string");
  }
  const JsonValue& payload_sha256 = doc["payload_sha256"];
  if (!Schema::IsHex64(payload_sha256)) {
    throw RefusedException("payload_sha256 is not 64 lower-case hex");
  }
  const JsonValue& signatures = doc["signatures"];
  // An object, an empty list and a list of nine all get the same refusal.
  if (signatures.Kind() != JsonKind::Array || signatures.Items().empty() ||
      signatures.Items().size() > kMaxSignatures) {
    throw RefusedException("signatures must be a list of 1.." + std::to_string(kMaxSignatures) +
                           " entries");
  }
  Envelope envelope;
  for (std::size_t i = 0; i < signatures.Items().size(); ++i) {
    // The pointer is taken and used before push_back runs. The call returns before the vector can
    // grow, so the pointer into it stays valid for the call.
    const std::string* previous = i > 0 ? &envelope.signatures.back().key_id : nullptr;
    envelope.signatures.push_back(ParseSignature(signatures.Items()[i], i, previous));
  }
  envelope.payload_type = payload_type.Utf8();
  envelope.payload_sha256 = payload_sha256.Utf8();
  return envelope;
}

// Lengths are decimal byte counts, so the type and payload split unambiguously even when either
// holds spaces; Pae("t", "abc") is "DSSEv1 1 t 3 abc".
std::string KovaSign::Pae(std::string_view payload_type, std::string_view payload) {
  std::string out = "DSSEv1 ";
  out += std::to_string(payload_type.size());
  out += ' ';
  out += payload_type;
  out += ' ';
  out += std::to_string(payload.size());
  out += ' ';
  out += payload;
  return out;
}

std::vector<std::string> KovaSign::Verify(std::string_view payload_type, std::string_view payload,
                                          std::string_view signature_file, const KeyRing& ring,
                                          int threshold) {
  // Refused before the envelope is even parsed.
  if (threshold < 1) throw RefusedException("threshold must be at least 1");
  Envelope envelope = ParseEnvelope(signature_file);
  if (envelope.payload_type != payload_type) {
    throw RefusedException("signature is for '" + envelope.payload_type + "', not '" +
                           std::string(payload_type) + "'");
  }
  // A signature file for other bytes is refused here, before any key is used.
  if (envelope.payload_sha256 != Sha256Hex(payload)) {
    throw RefusedException("the signature file is for other " +
                           std::string(DocumentWord(payload_type)) +
                           " bytes (payload_sha256 differs)");
  }
  // Built once; every signature is checked over the same bytes.
  const std::string pae = Pae(payload_type, payload);
  std::vector<std::string> valid;
  std::vector<std::string> failed;
  // Lists every entry's id prefix, trusted or not, for the count refusal below.
  std::string prefixes;
  for (const Signature& sig : envelope.signatures) {
    if (!prefixes.empty()) prefixes += ", ";
    prefixes += sig.key_id.substr(0, kKeyIdPrefix);
    const KovaPublicKey* key = ring.Find(sig.key_id);
    // A key id the ring does not hold is skipped and counts neither way.
    if (key == nullptr) continue;
    (key->Verify(pae, sig.bytes) ? valid : failed).push_back(sig.key_id);
  }
  // Enough good signatures succeed even if some trusted ones failed. The result is in envelope
  // order, i.e. ascending key id.
  if (valid.size() >= static_cast<std::size_t>(threshold)) return valid;
  // When short of the threshold, a trusted key whose signature failed is reported before the
  // count. The first such key in envelope order is named.
  if (!failed.empty()) {
    throw RefusedException("signature by trusted key " + failed.front().substr(0, kKeyIdPrefix) +
                           " does not verify");
  }
  throw RefusedException(std::to_string(valid.size()) + " valid signature(s) by trusted keys, " +
                         std::to_string(threshold) + " required; the envelope names " + prefixes);
}

void KovaSign::CheckVersionStep(std::int64_t last, std::int64_t next) {
  if (next <= last) {
    throw RefusedException("version " + std::to_string(next) +
                           " is not newer than the last signed release " + std::to_string(last) +
                           " (rollback or replay)");
  }
  // The difference of two 64-bit values can exceed the signed range; take it unsigned.
  std::uint64_t step = static_cast<std::uint64_t>(next) - static_cast<std::uint64_t>(last);
  // E.g. last 5, next 1005 gives step 1000 and passes; next 1006 gives 1001 and is refused.
  // INT64_MIN to INT64_MAX gives 2^64−1 and is refused.
  if (step > static_cast<std::uint64_t>(kMaxVersionStep)) {
    throw RefusedException("version " + std::to_string(next) +
                           " jumps more than 1000 past the last signed release " +
                           std::to_string(last));
  }
}

}  // namespace kova::updater
