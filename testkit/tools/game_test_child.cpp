// Stands in for the game in the process start tests: writes what it was started with (working
// folder, arguments, environment) to the report file named by its first argument, then exits
// with the code given as its second, or, with a third argument "hold", runs until it is ended.
// Report lines: "cwd=<folder>", "arg=<argument>" for each argument, "env=<name=value>" in the
// order of its environment block.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "base/text.h"
#else
#include <unistd.h>

extern char** environ;
#endif

namespace {

struct Started {
  std::string folder;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
};

Started Read(int argc, char** argv) {
  Started started;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  wchar_t folder[32768];
  const DWORD length = GetCurrentDirectoryW(32768, folder);
  started.folder = kova::text::WideToUtf8(std::wstring_view(folder, length));
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; i < count; ++i) started.arguments.push_back(kova::text::WideToUtf8(wide[i]));
  LocalFree(wide);
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    started.environment.push_back(kova::text::WideToUtf8(entry));
  }
  FreeEnvironmentStringsW(block);
#else
  char folder[4096];
  if (getcwd(folder, sizeof folder) != nullptr) started.folder = folder;
  for (int i = 0; i < argc; ++i) started.arguments.push_back(argv[i]);
  for (char** entry = environ; *entry != nullptr; ++entry) started.environment.push_back(*entry);
#endif
  return started;
}

FILE* OpenReport(const std::string& path) {
#ifdef _WIN32
  return _wfopen(kova::text::Utf8ToWide(path).c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

[[noreturn]] void Hold() {
  for (;;) {
#ifdef _WIN32
    Sleep(INFINITE);
#else
    pause();
#endif
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Started started = Read(argc, argv);
  if (started.arguments.size() < 3) return 2;
  const std::string partial = started.arguments[1] + ".partial";
  FILE* report = OpenReport(partial);
  if (report == nullptr) return 3;
  std::fprintf(report, "cwd=%s\n", started.folder.c_str());
  for (const std::string& argument : started.arguments) {
    std::fprintf(report, "arg=%s\n", argument.c_str());
  }
  for (const std::string& entry : started.environment) {
    std::fprintf(report, "env=%s\n", entry.c_str());
  }
  std::fclose(report);
  // Whole or not at all: the report appears under its name only once it is complete.
  if (std::rename(partial.c_str(), started.arguments[1].c_str()) != 0) return 4;
  if (started.arguments.size() > 3 && started.arguments[3] == "hold") Hold();
  return std::atoi(started.arguments[2].c_str());
}
