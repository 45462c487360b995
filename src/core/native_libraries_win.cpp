#include "core/native_libraries.h"

#include <windows.h>

namespace kova::core {

void NativeLibraries::SystemDllsOnly() noexcept {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);  // 0x800
}

}  // namespace kova::core
