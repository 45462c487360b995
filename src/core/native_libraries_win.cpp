#include "core/native_libraries.h"

#include <windows.h>
// clang-format off
#include <delayimp.h>
// clang-format on

namespace kova::core {

void NativeLibraries::SystemDllsOnly() noexcept {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);  // 0x800
}

}  // namespace kova::core

namespace {

// A delay-loaded system DLL comes from the system folder even when it is first used before the
// search was restricted (during static initialisation).
FARPROC WINAPI FromSystemFolder(unsigned notice, PDelayLoadInfo info) {
  if (notice != dliNotePreLoadLibrary) return nullptr;
  return reinterpret_cast<FARPROC>(
      LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

}  // namespace

extern "C" PfnDliHook __pfnDliNotifyHook2 = FromSystemFolder;
