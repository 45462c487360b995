#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/path_text.h"
#include "game/game_process.h"
#include "gate/gate_http.h"
#include "testkit/game/game_process_test_support.h"
#include "testkit/game/game_test_child.h"
#include "testkit/net/scripted_server.h"
#include "testkit/updater/test_folder.h"

namespace kova::game {

void testing::EndProcessById(std::uint32_t id) {
  ::kill(static_cast<pid_t>(id), SIGKILL);
  ::waitpid(static_cast<pid_t>(id), nullptr, 0);
}

namespace {

// Without a separate user environment the launcher's own is the player's, under the same rules.
TEST(GameProcessPosixTest, GameGetsTheLaunchersEnvironmentWithOurLayer) {
  updater::TestFolder folder;
  const auto report = folder.path() / "report.txt";
  ASSERT_EQ(::setenv("KOVA_GAME_START_TEST", "seen", 1), 0);
  ASSERT_EQ(::setenv("__compat_layer", "Elevated", 1), 0);
  const StartResult result =
      InvokerGameStart::Start({Utf8Of(testkit::GameTestChildProgram()),
                               "\"" + Utf8Of(report) + "\" 0", Utf8Of(folder.path())});
  ::unsetenv("KOVA_GAME_START_TEST");
  ::unsetenv("__compat_layer");
  ASSERT_TRUE(result.process) << result.message;
  ASSERT_EQ(result.process->Exited()->Wait(CancelToken::None()), ProcessExit(0u));
  const auto env = testkit::ReadGameChildReport(report)->environment;
  EXPECT_NE(std::find(env.begin(), env.end(), "KOVA_GAME_START_TEST=seen"), env.end());
  EXPECT_EQ(std::find(env.begin(), env.end(), "__compat_layer=Elevated"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "__COMPAT_LAYER=RunAsInvoker"), env.end());
}

TEST(GameProcessPosixTest, AProcessKilledByAnotherSignalReportsItAsAShellWould) {
  updater::TestFolder folder;
  const StartResult result = InvokerGameStart::Start(
      {Utf8Of(testkit::GameTestChildProgram()),
       "\"" + Utf8Of(folder.path() / "report.txt") + "\" 0 hold", Utf8Of(folder.path())});
  ASSERT_TRUE(result.process) << result.message;
  ::kill(static_cast<pid_t>(result.process->ProcessId()), SIGTERM);
  EXPECT_EQ(result.process->Exited()->Wait(CancelToken::None()), ProcessExit(128u + SIGTERM));
}

// The descriptor numbers a process holds.
std::vector<int> DescriptorsOf(const std::string& pid) {
  std::vector<int> numbers;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd")) {
    numbers.push_back(std::stoi(entry.path().filename().string()));
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// The gate client keeps its connection (and the curl layer its wake-up pair) open between
// requests, and not every such descriptor is close-on-exec: the game must inherit none of them.
TEST(GameProcessPosixTest, TheGameInheritsNoneOfTheLaunchersDescriptors) {
  testkit::ScriptedServer gate;
  gate.Route("/nonce", {.status = 200, .body = "{}"});
  gate::GateHttp http(gate::GateHttp::Options{gate.CaFile()});
  ASSERT_EQ(http.Post(gate.BaseUrl() + "nonce", "{}", CancelToken::None()).status, 200);

  updater::TestFolder folder;
  const auto report = folder.path() / "report.txt";
  const StartResult result = InvokerGameStart::Start({Utf8Of(testkit::GameTestChildProgram()),
                                                      "\"" + Utf8Of(report) + "\" 0 hold",
                                                      Utf8Of(folder.path())});
  ASSERT_TRUE(result.process) << result.message;
  // The child writes its report after it has started; it then holds only what it was given.
  while (!testkit::ReadGameChildReport(report)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::vector<int> held = DescriptorsOf(std::to_string(result.process->ProcessId()));
  int error = 0;
  result.process->TryTerminate(9, error);
  result.process->Exited()->Wait(CancelToken::None());
  EXPECT_EQ(held, (std::vector<int>{0, 1, 2}));
}

// The updater writes a downloaded program as plain data (no executable bit); it starts all the same
// and keeps the bits it had for who may read it.
TEST(GameProcessPosixTest, AProgramWrittenWithoutTheExecutableBitStarts) {
  updater::TestFolder folder;
  const auto program = folder.path() / "l2.run";
  {
    std::ifstream from(testkit::GameTestChildProgram(), std::ios::binary);
    std::ofstream to(program, std::ios::binary);
    to << from.rdbuf();
  }
  ASSERT_EQ(::chmod(program.c_str(), 0640), 0);
  const StartResult result = InvokerGameStart::Start(
      {Utf8Of(program), "\"" + Utf8Of(folder.path() / "report.txt") + "\" 0",
       Utf8Of(folder.path())});
  ASSERT_TRUE(result.process) << result.message;
  EXPECT_EQ(result.process->Exited()->Wait(CancelToken::None()), ProcessExit(0u));
  struct stat st;
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

}  // namespace
}  // namespace kova::game
