/*
 * Starts fake launcher executables through SelfUpdateExeStarter and checks the working folder,
 * exiting and killing, and that dropping a handle leaves its process running. It also checks the
 * error a missing file raises. The fakes record each run in the test folder, and FakeRuns reads
 * those records back.
 */
#include "updater/selfupdate/launcher_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "testkit/selfupdate/fake_launcher.h"
#include "testkit/selfupdate/fake_launcher_run.h"
#include "testkit/updater/test_folder.h"

namespace kova::updater {
namespace {

using namespace std::chrono_literals;
using testkit::FakeBehaviour;
using testkit::FakeLauncherSpec;

// Long enough for a slow machine to start and end a process; the waits return as soon as it ends.
constexpr Duration kPatience = 20s;

class LauncherProcessTest : public ::testing::Test {
 protected:
  // Writes a fake launcher at a path under the test folder that acts as `behaviour` and records
  // its runs there.
  std::filesystem::path Write(const std::string& relative, FakeBehaviour behaviour) {
    FakeLauncherSpec spec;
    spec.behaviour = behaviour;
    spec.state_dir = folder_.path();
    return testkit::WriteFakeLauncher(folder_.path() / relative, spec);
  }

  TestFolder folder_;
  SelfUpdateExeStarter starter_;
};

TEST_F(LauncherProcessTest, RelativePathWithBlanksRunsInItsOwnFolder) {
  const auto exe = Write("a folder with blanks/Telvora Test.exe", FakeBehaviour::kExit);
  const auto before = std::filesystem::current_path();
  // Start gets a relative path, so the current folder is moved into the test folder and moved back
  // on every way out, a throw included.
  std::filesystem::current_path(folder_.path());
  std::unique_ptr<IStartedExe> process;
  try {
    process = starter_.Start(std::filesystem::path("a folder with blanks") / "Telvora Test.exe");
  } catch (...) {
    std::filesystem::current_path(before);
    throw;
  }
  std::filesystem::current_path(before);

  ASSERT_TRUE(process->WaitForExit(kPatience));
  EXPECT_TRUE(process->HasExited());
  const auto runs = testkit::FakeRuns(folder_.path());
  ASSERT_EQ(runs.size(), 1u);
  // The run's working folder is the executable's own folder, not the folder it was started from.
  EXPECT_TRUE(std::filesystem::equivalent(runs[0].folder, exe.parent_path()));
}

TEST_F(LauncherProcessTest, HangingProcessIsKilled) {
  auto process = starter_.Start(Write("Telvora.exe", FakeBehaviour::kHang));
  EXPECT_FALSE(process->HasExited());
  EXPECT_FALSE(process->WaitForExit(50ms));
  process->Kill();
  EXPECT_TRUE(process->WaitForExit(kPatience));
  EXPECT_TRUE(process->HasExited());
  // Killing a process that already ended is no failure.
  EXPECT_NO_THROW(process->Kill());
}

TEST_F(LauncherProcessTest, CrashedProcessHasExited) {
  auto process = starter_.Start(Write("Telvora.exe", FakeBehaviour::kCrash));
  EXPECT_TRUE(process->WaitForExit(kPatience));
}

TEST_F(LauncherProcessTest, ReleasedHandleLeavesTheProcessRunning) {
  const auto exe = Write("Telvora.exe", FakeBehaviour::kHang);
  auto process = starter_.Start(exe);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Waits until the fake has recorded a run, so the first process has surely started before its
  // handle is released.
  while (testkit::FakeRuns(folder_.path()).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  process.reset();
  // A second process is started and killed, and the first must still be alive afterwards.
  auto again = starter_.Start(exe);
  again->Kill();
  EXPECT_TRUE(again->WaitForExit(kPatience));
  const auto runs = testkit::FakeRuns(folder_.path());
  ASSERT_FALSE(runs.empty());
#ifndef _WIN32
  // Signal 0 only checks that the pid exists; the first process is then killed so that it does not
  // outlive the test.
  EXPECT_EQ(kill(static_cast<pid_t>(runs[0].pid), 0), 0) << "the first process was ended";
  kill(static_cast<pid_t>(runs[0].pid), SIGKILL);
#endif
}

TEST_F(LauncherProcessTest, MissingExecutableNamesTheCallAndFullPath) {
  const auto missing = std::filesystem::absolute(folder_.path() / "none" / "Telvora.exe");
  try {
    starter_.Start(missing);
    FAIL() << "started a missing file";
  } catch (const ProcessCallException& e) {
    // The message holds the call's name and the normalized full path, and the type name is that of
    // the Win32Exception base.
    EXPECT_EQ(e.Message(), "CreateProcessW " + missing.lexically_normal().string());
    EXPECT_NE(e.NativeCode(), 0);
    EXPECT_EQ(e.TypeName(), "Win32Exception");
  }
}

TEST(WaitMillisecondsTest, IsBoundedAndNeverInfinite) {
  EXPECT_EQ(WaitMilliseconds(-5s), 0u);
  EXPECT_EQ(WaitMilliseconds(0s), 0u);
  EXPECT_EQ(WaitMilliseconds(1500us), 1u);
  EXPECT_EQ(WaitMilliseconds(120s), 120'000u);
  // 50 days is 4,320,000,000 ms, past the uint32 range, so the result is held one below INFINITE.
  EXPECT_EQ(WaitMilliseconds(std::chrono::hours(24 * 50)), 4'294'967'294u);
  EXPECT_EQ(WaitMilliseconds(std::chrono::hours(24 * 200)), 4'294'967'294u);
}

}  // namespace
}  // namespace kova::updater
