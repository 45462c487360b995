// Development tool: starts a program as Windows' shell starts it for a user of the
// administrators group under UAC: with the limited token linked to this process's elevated one
// (a process started from the command line under Wine gets a full administrator token,
// whatever its manifest asks). It does not wait for the program.
//
//   limited_start <command line...>      exit 0 once started; 1 when it could not be started
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int Failed(const char* what) {
  std::fprintf(stderr, "limited_start: %s failed (error %lu)\n", what, GetLastError());
  return 1;
}

}  // namespace

int main() {
  // The command line after this program's own name, as it was given.
  std::wstring command = GetCommandLineW();
  std::size_t rest = command[0] == L'"' ? command.find(L'"', 1) + 1 : command.find(L' ');
  while (rest != std::wstring::npos && rest < command.size() && command[rest] == L' ') ++rest;
  if (rest == std::wstring::npos || rest >= command.size()) {
    std::fprintf(stderr, "usage: limited_start <command line...>\n");
    return 2;
  }
  command.erase(0, rest);

  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return Failed("OpenProcessToken");
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size)) {
    return Failed("GetTokenInformation(TokenLinkedToken)");
  }
  HANDLE primary = nullptr;
  if (!DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation,
                        TokenPrimary, &primary)) {
    return Failed("DuplicateTokenEx");
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessAsUserW(primary, nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &started)) {
    return Failed("CreateProcessAsUserW");
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  CloseHandle(primary);
  CloseHandle(linked.LinkedToken);
  CloseHandle(token);
  return 0;
}
