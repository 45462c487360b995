// Canonical JSON reader: any input is either refused or read into a tree whose encoding is the
// input itself, and the reader's verdict and message are those of the plain reference reader
// (also when the tree views the input).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/reference_canonical_json.h"
#include "updater/documents/canonical_json.h"
#include "updater/documents/updater_errors.h"

namespace {

// The refusal message, or none when the reader accepts; `encoded` gets the tree's encoding.
template <class ParseFn>
std::optional<std::string> Verdict(ParseFn parse, std::string& encoded) {
  try {
    encoded = kova::updater::CanonicalJson::Encode(parse());
    return std::nullopt;
  } catch (const kova::updater::RefusedException& e) {
    return e.Message();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string fast_encoded;
  std::string viewing_encoded;
  std::string reference_encoded;
  const auto fast =
      Verdict([&] { return kova::updater::CanonicalJson::Parse(bytes, "fuzz"); }, fast_encoded);
  const auto viewing = Verdict(
      [&] { return kova::updater::CanonicalJson::ParseViewing(bytes, "fuzz"); }, viewing_encoded);
  const auto reference =
      Verdict([&] { return kova::fuzzref::ReferenceParse(bytes, "fuzz"); }, reference_encoded);
  if (fast != reference || viewing != reference) std::abort();
  if (!fast && (fast_encoded != bytes || viewing_encoded != bytes || reference_encoded != bytes)) {
    std::abort();
  }
  return 0;
}
