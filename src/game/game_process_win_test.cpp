/*
 * Windows-only tests of the game start, plus the test helper that ends a process by its id: it
 * opens the process with terminate and synchronize rights, ends it and waits for it to be gone.
 * One test shows that the game gets the user's default environment and not the launcher's live
 * variables. The other test injects a failing wait registration and shows that the still-suspended
 * game is ended with kResumeFailedExitCode before it can write its report.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "base/path_text.h"
#include "game/game_environment.h"
#include "game/game_process.h"
#include "testkit/game/game_process_test_support.h"
#include "testkit/game/game_test_child.h"
#include "testkit/updater/test_folder.h"

namespace kova::game {

void testing::EndProcessById(std::uint32_t id) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
  ASSERT_NE(process, nullptr) << GetLastError();
  TerminateProcess(process, 1);
  // Returns only once the process has actually ended, so the test does not go on while the process
  // is still there.
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
}

namespace {

// The game gets the player's default environment, not the launcher's process environment.
TEST(GameProcessWinTest, LaunchersOwnVariablesStayBehind) {
  updater::TestFolder folder;
  const auto report = folder.path() / "report.txt";
  // Set only in the launcher's own process; a game that inherited the launcher's environment would
  // list it in its report.
  ASSERT_TRUE(SetEnvironmentVariableW(L"KOVA_GAME_START_TEST", L"seen"));
  const StartResult result =
      InvokerGameStart::Start({Utf8Of(testkit::GameTestChildProgram()),
                               "\"" + Utf8Of(report) + "\" 0", Utf8Of(folder.path())});
  SetEnvironmentVariableW(L"KOVA_GAME_START_TEST", nullptr);
  ASSERT_TRUE(result.process) << result.message;
  ASSERT_EQ(result.process->Exited()->Wait(CancelToken::None()), ProcessExit(0u));
  const auto env = testkit::ReadGameChildReport(report)->environment;
  // A non-empty list shows that the child got the user's environment and not an empty block.
  EXPECT_FALSE(env.empty());
  EXPECT_EQ(std::find(env.begin(), env.end(), "KOVA_GAME_START_TEST=seen"), env.end());
}

// A game whose exit wait cannot be registered is ended while still suspended, never left to run
// unwatched.
TEST(GameProcessWinTest, AGameThatCannotBeWatchedNeverRuns) {
  updater::TestFolder folder;
  const auto report = folder.path() / "report.txt";
  const GameStartRequest request{Utf8Of(testkit::GameTestChildProgram()),
                                 "\"" + Utf8Of(report) + "\" 0", Utf8Of(folder.path())};
  HANDLE game = nullptr;
  const StartResult result =
      internal::StartProcess(request, GameEnvironment::CommandLine(request.exe, request.arguments),
                             GameEnvironment::Block(GameEnvironment::ForThisUser()),
                             [&](void**, void* process, internal::WaitCallback, void*) {
                               // Duplicates the process handle before failing, because the start
                               // closes its own copy; the duplicate lets the test wait for the
                               // exit and read its code.
                               DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(),
                                               &game, 0, FALSE, DUPLICATE_SAME_ACCESS);
                               // Watch reads GetLastError after the false return, so error 8
                               // reaches result.error and the message.
                               SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                               return false;
                             });
  EXPECT_EQ(result.process, nullptr);
  EXPECT_EQ(result.error, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(result.message,
            "RegisterWaitForSingleObject failed with error 8; the suspended game was ended");
  ASSERT_NE(game, nullptr);
  ASSERT_EQ(WaitForSingleObject(game, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(game, &code);
  CloseHandle(game);
  EXPECT_EQ(code, kResumeFailedExitCode);
  // No report means the child never ran its own code: it was ended while still suspended.
  EXPECT_FALSE(std::filesystem::exists(report));
}

}  // namespace
}  // namespace kova::game
