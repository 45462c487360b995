/*
 * Starts a Windows program as this process's account or as a token's account, blocks until it
 * exits, and returns its exit code.
 */
#include "testkit/platform/run_child_win.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace kova::testkit {

std::uint32_t RunAndWait(const std::filesystem::path& exe, const std::wstring& arguments,
                         void* token, const std::filesystem::path& folder) {
  // The quotes keep a path with spaces as one argument. line.data() passes a writable buffer,
  // which CreateProcessW requires.
  std::wstring line = L"\"" + exe.wstring() + L"\" " + arguments;
  const std::filesystem::path in = folder.empty() ? exe.parent_path() : folder;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started =
      token != nullptr
          ? CreateProcessAsUserW(static_cast<HANDLE>(token), exe.c_str(), line.data(), nullptr,
                                 nullptr, FALSE, 0, nullptr, in.c_str(), &startup, &process)
          : CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           in.c_str(), &startup, &process);
  if (!started) {
    ADD_FAILURE() << "CreateProcessW failed with error " << GetLastError();
    return 0xFFFFFFFF;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  // If GetExitCodeProcess fails, the result is the same 0xFFFFFFFF as a failed start.
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(process.hProcess, &code);
  // Both handles that CreateProcess returns are closed, or they would leak for the life of the
  // test.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

}  // namespace kova::testkit
