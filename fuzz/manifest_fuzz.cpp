// Client manifests and the path rules: refuse or succeed, never more.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/documents/lock_rule.h"
#include "updater/documents/manifest.h"
#include "updater/documents/updater_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    kova::updater::KovaManifest::Parse(bytes);
  } catch (const kova::updater::RefusedException&) {
  }
  // The path operations answer for any text.
  kova::updater::KovaManifest::PathProblem(bytes);
  kova::updater::KovaManifest::TierOf(bytes);
  kova::updater::KovaManifest::IsJunk(bytes);
  kova::updater::LockRule::IsLocked(bytes);
  return 0;
}
