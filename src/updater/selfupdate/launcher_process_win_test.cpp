/*
 * Starts a fake launcher twice, once exiting and once hanging, and hands StartedExeOf a duplicate
 * handle that lacks termination rights. TerminateProcess through that handle is always refused, so
 * Kill's two answers can be told apart. For the ended process, Kill must return quietly. For the
 * running one, Kill must throw with the call's name and ERROR_ACCESS_DENIED. The full-rights
 * handle from CreateProcessW stays with the test, which uses it to end the hanging process.
 */
#include "updater/selfupdate/launcher_process_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "testkit/selfupdate/fake_launcher.h"
#include "testkit/updater/test_folder.h"
#include "updater/selfupdate/launcher_process.h"

namespace kova::updater {
namespace {

using namespace std::chrono_literals;

// A handle without the right to end the process stands in for one to an ended process, for
// which Windows answers "access denied" (Wine lets that call pass).
TEST(Win32LauncherProcessTest, KillOfAnEndedProcessIsDoneAndARefusalOfARunningOneIsNot) {
  TestFolder folder;
  for (const auto behaviour : {testkit::FakeBehaviour::kExit, testkit::FakeBehaviour::kHang}) {
    testkit::FakeLauncherSpec spec;
    spec.behaviour = behaviour;
    spec.state_dir = folder.path();
    const auto exe = testkit::WriteFakeLauncher(folder.path() / "Telvora.exe", spec);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    std::wstring line = L"\"" + exe.native() + L"\"";
    ASSERT_TRUE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               folder.path().c_str(), &startup, &info));
    CloseHandle(info.hThread);
    HANDLE limited = nullptr;
    // SYNCHRONIZE keeps WaitForSingleObject working, so HasExited and WaitForExit still answer;
    // without PROCESS_TERMINATE, every TerminateProcess call through this handle fails.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), info.hProcess, GetCurrentProcess(), &limited,
                                SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0));
    // The wrapper owns the limited handle and closes it when it goes out of scope at the end of
    // each pass.
    auto process = StartedExeOf(limited);
    if (behaviour == testkit::FakeBehaviour::kExit) {
      ASSERT_TRUE(process->WaitForExit(20s));
      EXPECT_NO_THROW(process->Kill());
    } else {
      try {
        process->Kill();
        ADD_FAILURE() << "a refused kill of a running process passed as done";
      } catch (const ProcessCallException& e) {
        EXPECT_EQ(e.Message(), "TerminateProcess");
        EXPECT_EQ(e.NativeCode(), ERROR_ACCESS_DENIED);
      }
      // The wrapper cannot end the hanging process, so the full handle ends it and waits, leaving
      // no fake launcher running when the loop goes on.
      TerminateProcess(info.hProcess, 1);
      WaitForSingleObject(info.hProcess, INFINITE);
    }
    CloseHandle(info.hProcess);
  }
}

}  // namespace
}  // namespace kova::updater
