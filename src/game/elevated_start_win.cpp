// First: windows.h defines macros (DELETE) that collide with the texts' field names.
#include "game/elevated_start.h"
// Then the platform headers.
#include <windows.h>
// After windows.h.
#include <objbase.h>
#include <shellapi.h>

#include <exception>
#include <future>
#include <thread>
#include <utility>

#include "base/text.h"

namespace kova::game {
namespace {

// SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_UNICODE: the
// process handle back, finished before returning, no error dialogs; SEE_MASK_CLASSKEY: the verb
// is looked up in the class key given.
constexpr ULONG kMask = 0x4540 | SEE_MASK_CLASSKEY;
// The machine's own class of programs: the user's classes (HKCU\Software\Classes), which the
// merged class view would put first, cannot redirect the elevated start.
constexpr wchar_t kMachineExeClass[] = L"SOFTWARE\\Classes\\exefile";

// Wine, where "runas" elevates nothing (the program starts with the caller's own token) and whose
// shell drops the parameters of a start through a class key: there the usual lookup serves, as
// it can gain no rights either way.
bool WithoutElevationBoundary() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// An open registry key, closed once: it moves, never copies.
class ScopedKey {
 public:
  ScopedKey() = default;
  ScopedKey(ScopedKey&& other) noexcept : key(std::exchange(other.key, nullptr)) {}
  ScopedKey& operator=(ScopedKey&& other) noexcept {
    if (this != &other) {
      Close();
      key = std::exchange(other.key, nullptr);
    }
    return *this;
  }
  ~ScopedKey() { Close(); }
  HKEY key = nullptr;

 private:
  void Close() noexcept {
    if (key != nullptr) RegCloseKey(key);
    key = nullptr;
  }
};

void NameThisThread() {
  // Windows 10 1607 and later; older systems keep the thread unnamed.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto set = kernel == nullptr ? nullptr
                                     : reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
                                           GetProcAddress(kernel, "SetThreadDescription")));
  if (set != nullptr) set(GetCurrentThread(), L"kova-elevated-start");
}

StartResult ShellStart(const StartRequest& request) {
  const std::wstring verb = text::Utf8ToWide(request.verb);
  const std::wstring file = text::Utf8ToWide(request.file);
  const std::wstring arguments = text::Utf8ToWide(request.arguments);
  const std::wstring directory = text::Utf8ToWide(request.directory);
  const bool class_key = !WithoutElevationBoundary();
  ScopedKey exe_class;
  if (class_key) {
    const LSTATUS opened =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMachineExeClass, 0, KEY_READ, &exe_class.key);
    if (opened != ERROR_SUCCESS) {
      return StartResult::Failed(static_cast<int>(opened),
                                 "the machine's program class could not be read: error " +
                                     std::to_string(opened));
    }
  }
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = class_key ? kMask : kMask & ~static_cast<ULONG>(SEE_MASK_CLASSKEY);
  info.hkeyClass = exe_class.key;
  info.hwnd = reinterpret_cast<HWND>(request.owner);
  info.lpVerb = verb.c_str();
  info.lpFile = file.c_str();
  info.lpParameters = arguments.c_str();
  info.lpDirectory = directory.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) {
    if (info.hProcess == nullptr) {
      return StartResult::Failed(0, "ShellExecuteExW succeeded but returned no process handle");
    }
    return StartResult::Started(internal::WrapProcessHandle(info.hProcess), "");
  }
  const DWORD error = GetLastError();
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  return StartResult::Failed(static_cast<int>(error),
                             "ShellExecuteExW failed with error " + std::to_string(error));
}

}  // namespace

StartResult ShellElevatedStart::StartOnStaThread(const StartRequest& request) {
  // The shell wants a single-threaded apartment, which the caller's pool thread is not; the
  // caller blocks on its own thread meanwhile and carries on there, never on this one.
  std::promise<StartResult> result;
  std::thread shell([&] {
    NameThisThread();
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    try {
      result.set_value(ShellStart(request));
    } catch (...) {
      result.set_exception(std::current_exception());
    }
    if (SUCCEEDED(com)) CoUninitialize();
  });
  shell.join();
  return result.get_future().get();
}

}  // namespace kova::game
