/*
 * Gets Wine's version by asking the loaded ntdll for wine_get_version, and returns an empty string
 * when that export is absent or the build is not for Windows.
 */
#include "testkit/platform/under_wine.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kova::testkit {

std::string WineVersion() {
#ifdef _WIN32
  // Wine's ntdll exports its version; Windows' own does not.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return {};
  using GetVersionFn = const char*(__cdecl*)();
  // Casting through void* turns the FARPROC into the exact function type.
  const auto get_version = reinterpret_cast<GetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  const char* version = get_version != nullptr ? get_version() : nullptr;
  return version != nullptr ? version : "";
#else
  return {};
#endif
}

}  // namespace kova::testkit
