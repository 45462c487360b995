// World lists and world names: refuse or succeed, never more.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/documents/updater_errors.h"
#include "updater/documents/world_list.h"

// Each parser gets the same bytes; a RefusedException is the expected refusal, while any other
// exception or a crash escapes the harness and is reported by the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    kova::updater::WorldList::Parse(bytes);
  } catch (const kova::updater::RefusedException&) {
  }
  try {
    kova::updater::WorldList::NameProblem(bytes);
  } catch (const kova::updater::RefusedException&) {
  }
  return 0;
}
