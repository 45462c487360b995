#include "game/elevated_start.h"

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "testkit/game/game_test_child.h"
#include "testkit/updater/test_folder.h"

namespace kova::game {
namespace {

// Windows starts the program through the shell's "runas" (Wine has no prompt and just starts
// it); elsewhere it is started as the same user.
TEST(ShellElevatedStartTest, StartsTheProgramAndItsExitCodeComesBack) {
  updater::TestFolder folder;
  const std::filesystem::path report = folder.path() / "report.txt";
  ShellElevatedStart start;
  StartResult started =
      start.StartOnStaThread({Utf8Of(testkit::GameTestChildProgram()), Utf8Of(report) + " 7",
                              Utf8Of(folder.path()), "runas", 0});
  ASSERT_TRUE(started.process) << started.message;
  EXPECT_EQ(started.error, 0);
  EXPECT_EQ(started.token, "");
  EXPECT_EQ(started.process->Exited()->Wait({}), ProcessExit(7));
  started.process->Dispose();
  std::optional<testkit::GameChildReport> child = testkit::ReadGameChildReport(report);
  ASSERT_TRUE(child);
  ASSERT_EQ(child->arguments.size(), 3u);
  EXPECT_EQ(child->arguments[2], "7");

  StartResult missing = start.StartOnStaThread(
      {Utf8Of(folder.path() / "missing.exe"), "", Utf8Of(folder.path()), "runas", 0});
  EXPECT_FALSE(missing.process);
  EXPECT_NE(missing.error, 0);
  EXPECT_NE(missing.message, "");
}

}  // namespace
}  // namespace kova::game
