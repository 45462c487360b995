// Canonical JSON reader: any input is either refused or read into a tree whose encoding is the
// input itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/documents/canonical_json.h"
#include "updater/documents/updater_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    kova::updater::JsonValue value = kova::updater::CanonicalJson::Parse(bytes, "fuzz");
    if (kova::updater::CanonicalJson::Encode(value) != bytes) std::abort();
  } catch (const kova::updater::RefusedException&) {
  }
  return 0;
}
