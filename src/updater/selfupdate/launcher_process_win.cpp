/*
 * Wraps a Windows process handle as an IStartedExe and starts launcher executables with
 * CreateProcessW. Start makes the path absolute and normalized, then runs it with its own folder
 * as the working directory and a command line that holds only its quoted path. It closes the
 * thread handle at once and passes the process handle to StartedExeOf, whose object owns the
 * handle and closes it when destroyed. A failed Win32 call becomes a ProcessCallException carrying
 * GetLastError's code.
 */
#include "updater/selfupdate/launcher_process_win.h"

#include <windows.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "updater/selfupdate/launcher_process.h"

namespace kova::updater {

namespace {

// Reads the last error before anything else can overwrite it, so it must run directly after the
// failing call.
[[noreturn]] void ThrowCall(std::string message) {
  const DWORD error = GetLastError();
  throw ProcessCallException(std::move(message), static_cast<long>(error));
}

class Win32LauncherProcess final : public IStartedExe {
 public:
  explicit Win32LauncherProcess(HANDLE process) : process_(process) {}
  ~Win32LauncherProcess() override { CloseHandle(process_); }

  bool HasExited() override { return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }

  void Kill() override {
    // The ended process reports exit code 1.
    if (TerminateProcess(process_, 1)) return;
    // Windows refuses to end a process that has already ended (access denied): nothing to do.
    const DWORD error = GetLastError();
    // HasExited makes another Win32 call that may replace the last error, so the code saved above
    // is restored before throwing.
    if (HasExited()) return;
    SetLastError(error);
    ThrowCall("TerminateProcess");
  }

  // True only when the process ended within the timeout; a timeout or a failed wait both give
  // false.
  bool WaitForExit(Duration timeout) override {
    return WaitForSingleObject(process_, WaitMilliseconds(timeout)) == WAIT_OBJECT_0;
  }

 private:
  HANDLE process_;
};

}  // namespace

std::unique_ptr<IStartedExe> StartedExeOf(void* process) {
  return std::make_unique<Win32LauncherProcess>(process);
}

std::unique_ptr<IStartedExe> SelfUpdateExeStarter::Start(const std::filesystem::path& exe) {
  // Removing "." and ".." here makes the working folder given to CreateProcessW the executable's
  // actual parent.
  const std::filesystem::path full = std::filesystem::absolute(exe).lexically_normal();
  const std::wstring application = full.native();
  const std::wstring folder = full.parent_path().native();
  // CreateProcessW may write into the command line, so it gets its own buffer.
  std::wstring quoted = L"\"" + application + L"\"";
  std::vector<wchar_t> command_line(quoted.begin(), quoted.end());
  command_line.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &info)) {
    ThrowCall("CreateProcessW " + text::WideToUtf8(application));
  }
  // Only the process handle is kept; ownership of it passes to the returned object.
  CloseHandle(info.hThread);
  return StartedExeOf(info.hProcess);
}

}  // namespace kova::updater
