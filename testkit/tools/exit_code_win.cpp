// Development tool: runs a program, waits for it and writes its exit code, in decimal, to a file
// before it ends itself with the same code. Under Wine the exit status of a program's Unix
// process does not always carry its Windows exit code: the Wine server ends with SIGKILL a process
// whose last thread is gone but whose Unix process has not ended within a few milliseconds, which
// a busy machine makes likely (the status is then 137 whatever the program returned).
//
//   exit_code <report file> <command line...>   1 when the program could not be started
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Takes the first argument of `line` from `at` (quoted or up to a blank) and moves `at` past it
// and the blanks after it.
std::wstring TakeArgument(const std::wstring& line, std::size_t& at) {
  std::wstring argument;
  if (at < line.size() && line[at] == L'"') {
    const std::size_t end = line.find(L'"', at + 1);
    argument = line.substr(at + 1, end == std::wstring::npos ? std::wstring::npos : end - at - 1);
    at = end == std::wstring::npos ? line.size() : end + 1;
  } else {
    const std::size_t end = line.find(L' ', at);
    argument = line.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
    at = end == std::wstring::npos ? line.size() : end;
  }
  while (at < line.size() && line[at] == L' ') ++at;
  return argument;
}

}  // namespace

int main() {
  const std::wstring line = GetCommandLineW();
  std::size_t at = 0;
  TakeArgument(line, at);  // this program's own name
  const std::wstring report = TakeArgument(line, at);
  if (report.empty() || at >= line.size()) {
    std::fprintf(stderr, "usage: exit_code <report file> <command line...>\n");
    return 2;
  }
  std::wstring command = line.substr(at);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started)) {
    std::fprintf(stderr, "exit_code: CreateProcessW failed (error %lu)\n", GetLastError());
    return 1;
  }
  CloseHandle(started.hThread);
  DWORD code = 1;
  if (WaitForSingleObject(started.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(started.hProcess, &code)) {
    std::fprintf(stderr, "exit_code: the program's end could not be read (error %lu)\n",
                 GetLastError());
    return 1;
  }
  CloseHandle(started.hProcess);
  FILE* out = _wfopen(report.c_str(), L"w");
  if (out == nullptr || std::fprintf(out, "%lu\n", code) < 0 || std::fclose(out) != 0) {
    std::fprintf(stderr, "exit_code: the report could not be written\n");
    return 1;
  }
  return static_cast<int>(code);
}
