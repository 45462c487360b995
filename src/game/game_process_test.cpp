/*
 * Tests the cross-platform game start through a fixture that copies the test child program into a
 * folder named with a blank, under a file name that also has a blank, so every start depends on
 * the program path being quoted. Each test passes a tail of arguments after the quoted report
 * path. The child writes what it saw (its folder, arguments and environment) to the report and
 * exits with the given code, or keeps running when told "hold". The tests then compare that
 * report, the Exited signal, and the terminate and dispose behaviour of the returned process.
 */
#include "game/game_process.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/path_text.h"
#include "base/text.h"
#include "testkit/game/game_process_test_support.h"
#include "testkit/game/game_test_child.h"
#include "testkit/updater/test_folder.h"

namespace kova::game {
namespace {

class GameProcessTest : public ::testing::Test {
 protected:
  GameProcessTest() {
    // A blank in the folder and in the name: the program path must arrive quoted.
    program_ = folder_.MakeFolder("game folder") / testkit::GameTestChildProgram().filename();
    // replace_filename keeps the original child's extension, so the copy stays startable under the
    // platform's rules while its stem gains a blank.
    program_.replace_filename("game child" + program_.extension().string());
    std::filesystem::copy_file(testkit::GameTestChildProgram(), program_);
    work_ = folder_.MakeFolder("work");
    report_ = folder_.path() / "report.txt";
  }

  GameStartRequest Request(const std::string& tail) const {
    // The report path is quoted because the test folder may itself contain blanks; e.g.
    // Request("7") gives the arguments "\"<report>\" 7".
    return {Utf8Of(program_), "\"" + Utf8Of(report_) + "\" " + tail, Utf8Of(work_)};
  }

  StartResult Start(const std::string& tail) {
    // Goes through the pool-backed StartOffTheWindow and blocks on its future, so the tests cover
    // the asynchronous path while the static Start is used for the first failure case.
    return InvokerGameStart(pool_).StartOffTheWindow(Request(tail)).get();
  }

  updater::TestFolder folder_;
  ThreadPool pool_{2};
  std::filesystem::path program_;
  std::filesystem::path work_;
  std::filesystem::path report_;
};

TEST_F(GameProcessTest, GameSeesItsFolderArgumentsAndRunAsInvoker) {
  const StartResult result = Start("7");
  ASSERT_TRUE(result.process) << result.message;
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.message, "");
  EXPECT_TRUE(result.token.starts_with("integrity ")) << result.token;
  EXPECT_NE(result.process->ProcessId(), 0u);
  EXPECT_EQ(result.process->Exited()->Wait(CancelToken::None()), ProcessExit(7u));

  const auto report = testkit::ReadGameChildReport(report_);
  ASSERT_TRUE(report);
  EXPECT_TRUE(std::filesystem::equivalent(PathFromUtf8(report->folder), work_));
  // The first argument arrives as the plain program path, with no quotes, which shows the quoting
  // around the blank was undone correctly on the child's side.
  EXPECT_EQ(report->arguments, (std::vector<std::string>{Utf8Of(program_), Utf8Of(report_), "7"}));
  // One compatibility layer: ours.
  int layers = 0;
  for (const std::string& entry : report->environment) {
    // Compares the first 15 characters, the length of "__compat_layer=", case-insensitively, so a
    // variable named in any case counts as a layer.
    if (text::AsciiLower(entry.substr(0, 15)) == "__compat_layer=") {
      ++layers;
      EXPECT_EQ(entry, "__COMPAT_LAYER=RunAsInvoker");
    }
  }
  EXPECT_EQ(layers, 1);
}

TEST_F(GameProcessTest, TerminateEndsWithTheGivenCode) {
  const StartResult result = Start("0 hold");
  ASSERT_TRUE(result.process) << result.message;
  int error = -1;
  EXPECT_TRUE(result.process->TryTerminate(7704, error));
  EXPECT_EQ(error, 0);
  // The exit signal carries exactly the code passed to TryTerminate, here 7704.
  EXPECT_EQ(result.process->Exited()->Wait(CancelToken::None()), ProcessExit(7704u));

  result.process->Dispose();
  EXPECT_FALSE(result.process->TryTerminate(1, error));
  // After Dispose the terminate is refused without touching the process and reports the
  // disposed-handle error, which the test expects to be 6.
  EXPECT_EQ(error, 6);
  // The code stays what it was: Dispose after the end cancels nothing.
  EXPECT_EQ(result.process->Exited()->Value(), ProcessExit(7704u));
}

TEST_F(GameProcessTest, DisposeBeforeTheEndCancelsExited) {
  const StartResult result = Start("0 hold");
  ASSERT_TRUE(result.process) << result.message;
  const auto exited = result.process->Exited();
  const std::uint32_t id = result.process->ProcessId();
  result.process->Dispose();
  // A default ProcessExit, with no code, is what an Exited signal cancelled by Dispose delivers.
  EXPECT_EQ(exited->Wait(CancelToken::None()), ProcessExit());
  testing::EndProcessById(id);  // it still runs: Dispose only lets go of it
}

TEST_F(GameProcessTest, FailuresOfTheStart) {
  GameStartRequest missing = Request("0");
  missing.exe = Utf8Of(folder_.path() / "missing.exe");
  const StartResult result = InvokerGameStart::Start(missing);
  EXPECT_FALSE(result.process);
  EXPECT_EQ(result.error, 2);  // ERROR_FILE_NOT_FOUND and ENOENT alike
  EXPECT_TRUE(result.message.ends_with(" failed with error 2")) << result.message;
  EXPECT_EQ(result.token, "");

  GameStartRequest quoted = Request("0");
  // A quote inside the program path cannot be written on a quoted command line, so the start
  // rejects it with ArgumentException, thrown when the future is read.
  quoted.exe = Utf8Of(folder_.path() / "a\"b.exe");
  auto started = InvokerGameStart(pool_).StartOffTheWindow(quoted);
  EXPECT_THROW(started.get(), ArgumentException);
}

}  // namespace
}  // namespace kova::game
