#include <windows.h>
// After windows.h.
#include <objbase.h>
#include <shellapi.h>

#include <exception>
#include <future>
#include <thread>

#include "base/text.h"
#include "game/elevated_start.h"

namespace kova::game {
namespace {

// SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_UNICODE: the
// process handle back, finished before returning, no error dialogs.
constexpr ULONG kMask = 0x4540;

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
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = kMask;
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
