#include "game/elevated_start.h"

#include <gtest/gtest.h>

#include "base/errors.h"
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

// Only the launcher's own file, as it was when the launcher started, is started elevated: a file
// put in its place (here with the very same bytes) is not.
TEST(RunningImageStartTest, AReplacedFileIsNotStarted) {
  updater::TestFolder folder;
  const std::filesystem::path image = folder.path() / "Telvora.exe";
  std::filesystem::copy_file(testkit::GameTestChildProgram(), image);
  RunningImageStart start(std::make_shared<ShellElevatedStart>(), image);
  const StartRequest request{Utf8Of(image), Utf8Of(folder.path() / "report.txt") + " 7",
                             Utf8Of(folder.path()), "runas", 0};
  StartResult started = start.StartOnStaThread(request);
  ASSERT_TRUE(started.process) << started.message;
  EXPECT_EQ(started.process->Exited()->Wait({}), ProcessExit(7));
  started.process->Dispose();

  std::filesystem::copy_file(testkit::GameTestChildProgram(), folder.path() / "other.exe");
  files::RenameReplace(folder.path() / "other.exe", image);
  StartResult refused = start.StartOnStaThread(request);
  EXPECT_FALSE(refused.process);
  EXPECT_EQ(refused.message, "the launcher's file " + Utf8Of(image) +
                                 " was replaced since the launcher started; it was not started");
  StartResult elsewhere = start.StartOnStaThread(
      {Utf8Of(folder.path() / "x.exe"), "", Utf8Of(folder.path()), "runas", 0});
  EXPECT_FALSE(elsewhere.process);
}

// From the check until the shell has started it, the file can be neither replaced nor written
// where the system enforces share modes (Windows).
TEST(RunningImageStartTest, TheFileIsHeldUntilTheStartReturns) {
  updater::TestFolder folder;
  const std::filesystem::path image = folder.Touch("Telvora.exe", "the launcher");
  class Swapper final : public IElevatedStart {
   public:
    explicit Swapper(std::filesystem::path other) : other_(std::move(other)) {}
    StartResult StartOnStaThread(const StartRequest& request) override {
      try {
        files::RenameReplace(other_, PathFromUtf8(request.file));
        swapped = true;
      } catch (const Exception&) {
      }
      return StartResult::Failed(0, "not started");
    }
    bool swapped = false;

   private:
    std::filesystem::path other_;
  };
  auto swapper = std::make_shared<Swapper>(folder.Touch("other.exe", "another program"));
  RunningImageStart start(swapper, image);
  start.StartOnStaThread({Utf8Of(image), "", Utf8Of(folder.path()), "runas", 0});
#ifdef _WIN32
  EXPECT_FALSE(swapper->swapped);
#else
  (void)swapper;  // no share modes, and a start as the same user gains no rights there
#endif
}

}  // namespace
}  // namespace kova::game
