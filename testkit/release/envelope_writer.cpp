/*
 * Builds signature envelopes for tests. The payload type and payload are joined in the DSSE
 * pre-authentication encoding, and each signer signs that. The key id and base64 signature pairs
 * are written in key id order next to the payload's SHA-256. WriteEnvelope applies at most one
 * fault: the type, hash and signer faults act before signing, and the others act after, on the
 * sorted list.
 */
#include "testkit/release/envelope_writer.h"

#include <algorithm>

#include "testkit/release/canonical_writer.h"

namespace kova::testkit {
namespace {

using KeySigs = std::vector<std::pair<std::string, std::string>>;

// Sets the low (data-free) bits of the last data character of a 64-byte signature text.
std::string WithPadBits(std::string text) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // A 64-byte signature is 88 base64 characters ending in "=="; index 85 carries the last two data
  // bits and four unused bits, and OR with 1 sets the lowest of those.
  char& c = text[85];
  int value = static_cast<int>(std::find(kAlphabet, kAlphabet + 64, c) - kAlphabet);
  c = kAlphabet[value | 1];
  return text;
}

KeySigs Sign(const std::vector<const TestKey*>& signers, const std::string& pae) {
  KeySigs out;
  for (const TestKey* key : signers) out.emplace_back(key->KeyId(), TkBase64(key->Sign(pae)));
  // Pairs sort by key id first, then by signature text.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::string TkPae(std::string_view payload_type, std::string_view payload) {
  // Lengths are byte counts in decimal, so a 3-byte payload contributes "3 " before its bytes.
  return "DSSEv1 " + std::to_string(payload_type.size()) + " " + std::string(payload_type) + " " +
         std::to_string(payload.size()) + " " + std::string(payload);
}

std::string WriteEnvelopeFields(std::string_view payload_type, std::string_view payload_sha256_hex,
                                const KeySigs& key_sigs) {
  TkJson::Array signatures;
  for (const auto& [key_id, sig] : key_sigs) {
    signatures.push_back(TkJson().Set("keyid", key_id).Set("sig", sig));
  }
  // The map writes the fields alphabetically whatever the order of the Set calls, while the
  // signatures array keeps the order of key_sigs.
  return TkJson()
      .Set("format", 1)
      .Set("kind", "kova-signature")
      .Set("payload_sha256", std::string(payload_sha256_hex))
      .Set("payload_type", std::string(payload_type))
      .Set("signatures", std::move(signatures))
      .Write();
}

std::string WriteEnvelope(std::string_view payload_type, std::string_view payload,
                          const EnvelopeOptions& options) {
  using F = EnvelopeFault;
  const std::string pae = TkPae(payload_type, payload);
  std::string type(payload_type);
  std::string hash = TkHex(TkSha256(payload));
  std::vector<const TestKey*> signers = options.signers;
  std::vector<TestKey> extra;  // keys made for this envelope only
  switch (options.fault) {
    case F::kWrongType:
      // Any type other than the head's, the pointer's included, becomes the head type.
      type = payload_type == kHeadType ? kManifestType : kHeadType;
      break;
    case F::kWrongPayloadHash:
      hash = TkHex(TkSha256(std::string(payload) + "x"));
      break;
    case F::kUnknownSigner:
      signers = {&TestKey::Untrusted()};
      break;
    case F::kUnsortedKeyIds:
      // Reversing needs at least two entries to produce a wrong order, so a lone signer gets the
      // untrusted key added.
      if (signers.size() < 2) signers.push_back(&TestKey::Untrusted());
      break;
    case F::kNineSignatures:
      for (int i = 0; i < 9; ++i) extra.push_back(TestKey::FromSeed("extra-" + std::to_string(i)));
      signers.clear();
      // The pointers are taken only after all nine keys are in extra, so no later growth of that
      // vector can move them; extra stays alive until the envelope is written.
      for (const TestKey& key : extra) signers.push_back(&key);
      break;
    default:
      break;
  }
  KeySigs sigs = options.fault == F::kNoSignatures ? KeySigs{} : Sign(signers, pae);
  switch (options.fault) {
    case F::kUnsortedKeyIds:
      std::reverse(sigs.begin(), sigs.end());
      break;
    case F::kDuplicateKeyId:
      // The copy goes right after the original, so the two equal key ids sit next to each other.
      sigs.insert(sigs.begin() + 1, sigs.front());
      break;
    case F::kPadBitsSet:
      sigs.front().second = WithPadBits(sigs.front().second);
      break;
    case F::kCorruptedSignature: {
      // Signs again and flips the lowest bit of the last raw byte, then replaces the entry whose
      // key id is signers.front()'s, wherever the sort put it.
      std::string raw = signers.front()->Sign(pae);
      raw.back() = static_cast<char>(raw.back() ^ 1);
      for (auto& entry : sigs) {
        if (entry.first == signers.front()->KeyId()) entry.second = TkBase64(raw);
      }
      break;
    }
    default:
      break;
  }
  return WriteEnvelopeFields(type, hash, sigs);
}

}  // namespace kova::testkit
