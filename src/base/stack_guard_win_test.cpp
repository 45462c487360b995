#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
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
// last line of its log, instead of running on through the damaged frame. The report opens the log
// by its name in the log's folder, held open since the log's first line: it converts no path
// (which would allocate from a heap the overrun may have damaged), so it gets its line out where
// the log's path can no longer be opened. Where another writer holds the log open when the overrun
// is found, the report waits for it, as the log's own lines do. Each process draws its own
// canary, never the toolchain's fixed default.
TEST(StackGuardTest, AnOverrunFrameEndsTheProcessWithALineInTheLog) {
  struct Case {
    const wchar_t* arguments;
    const char* folder;  // where the log's folder is when the overrun is found
  } cases[] = {
      {L"", "log"},
      {L" take-log-away", "log.moved"},
      {L" hold-log", "log"},
  };
  std::set<std::string> canaries;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    files::test_support::TempFolder dir;
    std::wstring command =
        L"\"" KOVA_STACK_SMASH_PROBE_PATH_W L"\" \"" + (dir / "log").native() + L"\"" + c.arguments;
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
    const std::string log = ReadAll(dir / c.folder / "launcher.log");
    EXPECT_NE(log.find(" probe: about to overrun a frame\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("the damaged frame returned"), std::string::npos) << log;
    std::string last = " ";
    last += kStackSmashedLine;
    last += '\n';
    ASSERT_GE(log.size(), last.size()) << log;
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;

    const std::size_t at = log.find(" probe: canary ");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string canary = log.substr(at + 15, 16);
    EXPECT_NE(canary, "00002b992ddfa232");
    EXPECT_NE(canary, "0000000000000000");
    canaries.insert(canary);
  }
  EXPECT_EQ(canaries.size(), std::size(cases));
}

}  // namespace
}  // namespace kova
