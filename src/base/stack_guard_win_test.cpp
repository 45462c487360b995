#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/stack_guard.h"
#include "testkit/platform/files_test_support.h"

namespace kova {
namespace {

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A program built like the launcher that overruns a frame ends at once, with the report as the
// last line of its log, instead of running on through the damaged frame.
TEST(StackGuardTest, AnOverrunFrameEndsTheProcessWithALineInTheLog) {
  files::test_support::TempFolder dir;
  std::wstring command = L"\"" KOVA_STACK_SMASH_PROBE_PATH_W L"\" \"" + dir.path().native() + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &start, &process));
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  EXPECT_EQ(code, 0xC0000409u);
  const std::string log = ReadAll(dir.path() / "launcher.log");
  EXPECT_NE(log.find(" probe: about to overrun a frame\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("the damaged frame returned"), std::string::npos) << log;
  std::string last = " ";
  last += kStackSmashedLine;
  last += '\n';
  ASSERT_GE(log.size(), last.size()) << log;
  EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
}

}  // namespace
}  // namespace kova
