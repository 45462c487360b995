// Launcher pointers: refuse or succeed, never more.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/documents/launcher_pointer.h"
#include "updater/documents/updater_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Any exception other than RefusedException leaves this function uncaught, so std::terminate
  // ends the run and the fuzzer records it as a crash.
  try {
    kova::updater::KovaPointer::Parse(
        std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const kova::updater::RefusedException&) {
  }
  return 0;
}
