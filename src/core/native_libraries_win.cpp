#include <windows.h>
// clang-format off
#include <delayimp.h>
// clang-format on

#include "base/text.h"
#include "core/native_libraries.h"

namespace kova::core {

void NativeLibraries::SystemDllsOnly() noexcept {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);  // 0x800
}

std::string NativeLibraries::FileName(std::string_view name) { return std::string(name) + ".dll"; }

// An RCDATA resource of the executable. Resource names are case-insensitive on Windows (the
// resource compiler stores them in upper case), so the carried list keeps the names' own case.
std::optional<std::string_view> NativeLibraries::ResourceBytes(std::string_view resource_name) {
  const std::wstring wide = text::Utf8ToWide(resource_name);
  HRSRC found = FindResourceW(nullptr, wide.c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (found == nullptr) return std::nullopt;
  HGLOBAL data = LoadResource(nullptr, found);
  const DWORD size = SizeofResource(nullptr, found);
  const void* bytes = data != nullptr ? LockResource(data) : nullptr;
  if (bytes == nullptr) return std::nullopt;
  return std::string_view(static_cast<const char*>(bytes), size);
}

// The proven file is open without write or delete sharing, so the path still names it and
// nobody can have changed its bytes since the proof (a writer's open fails, and one that was
// open before the proof made the proof's own open fail).
NativeLibraries::Loaded NativeLibraries::LoadProven(const Path& target, const files::File&,
                                                    std::string_view, const std::string&) {
  Loaded loaded;
  loaded.handle = LoadLibraryExW(target.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (loaded.handle == nullptr) {
    const DWORD error = GetLastError();
    loaded.error = text::WideToUtf8(target.filename().wstring()) + " did not load from " +
                   text::WideToUtf8(target.wstring()) + ": error " + std::to_string(error);
  }
  return loaded;
}

void* NativeLibraries::PlatformSymbol(void* handle, const char* symbol) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), symbol));
}

}  // namespace kova::core

namespace {

// A delay-loaded system DLL comes from the system folder alone, and so do the DLLs it depends on
// (the launcher has narrowed the search before any of its code runs; a test program or the UI
// module's host may not have).
FARPROC WINAPI FromSystemFolder(unsigned notice, PDelayLoadInfo info) {
  if (notice != dliNotePreLoadLibrary) return nullptr;
  return reinterpret_cast<FARPROC>(
      LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

}  // namespace

extern "C" PfnDliHook __pfnDliNotifyHook2 = FromSystemFolder;
