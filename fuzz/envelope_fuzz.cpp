// Signature files: parsing and verification against a fixed ring either refuse or succeed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/documents/kova_sign.h"
#include "updater/documents/updater_errors.h"

namespace {

// Any valid P-256 key will do: fuzzed envelopes are expected to fail verification.
const kova::updater::KeyRing& Ring() {
  static const kova::updater::KeyRing ring({kova::updater::KovaPublicKey::FromPem(
      "-----BEGIN PUBLIC KEY-----\n"
      "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE2WGGXT7ckaXAtD82jB98rkSyMIvI\n"
      "YtPlA/JundOhvXEHMPA7GTQxXkFvGikulOoGE0f4nSQR8bG7qAy4px8eJA==\n"
      "-----END PUBLIC KEY-----\n")});
  return ring;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    kova::updater::KovaSign::ParseEnvelope(bytes);
  } catch (const kova::updater::RefusedException&) {
  }
  try {
    kova::updater::KovaSign::Verify(kova::updater::KovaSign::kHeadType, "{}\n", bytes, Ring());
  } catch (const kova::updater::RefusedException&) {
  }
  // The PEM and SPKI readers take outside text too.
  try {
    kova::updater::KovaPublicKey::FromPem(bytes);
  } catch (const kova::updater::RefusedException&) {
  }
  try {
    kova::updater::KovaPublicKey::FromSpki(bytes);
  } catch (const kova::updater::RefusedException&) {
  }
  return 0;
}
