#include <dlfcn.h>

#include "base/path_text.h"
#include "core/native_libraries.h"

namespace kova::core {

// The dynamic loader's search order is fixed at start on POSIX systems.
void NativeLibraries::SystemDllsOnly() noexcept {}

std::string NativeLibraries::FileName(std::string_view name) { return std::string(name) + ".so"; }

std::optional<std::string_view> NativeLibraries::ResourceBytes(std::string_view) {
  return std::nullopt;  // the bytes are linked in and registered by Carry
}

// Through the proven descriptor: whatever the path names by now, the loaded file is the one
// whose digest was checked.
NativeLibraries::Loaded NativeLibraries::LoadProven(const Path& target,
                                                    const files::File& proven) {
  const std::string fd_path = "/proc/self/fd/" + std::to_string(proven.native_handle());
  Loaded loaded;
  loaded.handle = dlopen(fd_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (loaded.handle == nullptr) {
    const char* why = dlerror();
    loaded.error = Utf8Of(target.filename()) + " did not load from " + Utf8Of(target) + ": " +
                   (why != nullptr ? why : "unknown error");
  }
  return loaded;
}

void* NativeLibraries::PlatformSymbol(void* handle, const char* symbol) {
  return dlsym(handle, symbol);
}

}  // namespace kova::core
