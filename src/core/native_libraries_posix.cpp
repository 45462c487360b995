#include "core/native_libraries.h"

namespace kova::core {

// The dynamic loader's search order is fixed at start on POSIX systems.
void NativeLibraries::SystemDllsOnly() noexcept {}

}  // namespace kova::core
