#include "game/game_pipe_win.h"

// windows.h must come before the other Windows headers.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/timer_service.h"
#include "testkit/game/game_pipe_test_client.h"
#include "testkit/game/guard_client.h"
#include "testkit/platform/stack_paint_win.h"
#include "testkit/platform/under_wine.h"

namespace kova::game {
namespace {

using testkit::UnderWine;

TEST(WindowsGamePipeTest, DescriptorGrantsSystemAdministratorsAndTheUserOnly) {
  EXPECT_EQ(WindowsGamePipe::SddlFor("S-1-5-21-1004336348-1177238915-682003330-1001"),
            "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;S-1-5-21-1004336348-1177238915-682003330-1001)");
  EXPECT_EQ(CurrentUserSid().rfind("S-1-", 0), 0u) << CurrentUserSid();
}

TEST(WindowsGamePipeTest, HandleIsNotInheritable) {
  auto pipe = WindowsGamePipe::Create(testing::UniquePipeName());
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(pipe->Handle(), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

TEST(WindowsGamePipeTest, PipeCarriesTheProtectedAccessList) {
  auto pipe = WindowsGamePipe::Create(testing::UniquePipeName());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(pipe->Handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS && UnderWine()) {
    GTEST_SKIP() << "Wine does not return a pipe's access list (error " << error << ")";
  }
  ASSERT_EQ(error, ERROR_SUCCESS);
  wchar_t* sddl = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr));
  const std::string text = text::WideToUtf8(sddl);
  LocalFree(sddl);
  LocalFree(descriptor);
  if (UnderWine() && text.find("D:P") == std::string::npos) {
    GTEST_SKIP() << "Wine does not keep a pipe's access list: " << text;
  }
  // The system writes the SIDs of SY and BA back by their aliases.
  EXPECT_EQ(text, WindowsGamePipe::SddlFor(CurrentUserSid()));
}

TEST(WindowsGamePipeTest, AnotherUserIsRefused) {
  if (UnderWine()) GTEST_SKIP() << "Wine does not check a pipe's access list against the caller";
  const std::string name = testing::UniquePipeName();
  auto pipe = WindowsGamePipe::Create(name);
  DWORD error = 0;
  // The anonymous logon is neither the launcher's user, an administrator nor the system.
  std::thread other([&] {
    ASSERT_TRUE(ImpersonateAnonymousToken(GetCurrentThread()));
    const std::wstring path = L"\\\\.\\pipe\\" + text::Utf8ToWide(name);
    HANDLE client = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    error = client == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    RevertToSelf();
  });
  other.join();
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(WindowsGamePipeTest, SecondInstanceIsAWindowsErrorNamingTheCall) {
  const std::string name = testing::UniquePipeName();
  auto first = WindowsGamePipe::Create(name);
  try {
    WindowsGamePipe::Create(name);
    ADD_FAILURE() << "a second instance was created";
  } catch (const Win32Exception& e) {
    EXPECT_EQ(e.Message(), "CreateNamedPipeW " + name);
    EXPECT_NE(e.NativeCode(), 0);
  }
}

// A call that ends before its I/O (a cancelled wait for the game, a read out of time, a cancelled
// read) must leave nothing pending: what the game does next would complete it, and its result
// would be written into this thread's stack long after the call returned (under Wine by this
// thread itself, in whatever wait it sleeps in then).
TEST(WindowsGamePipeTest, AnEndedCallLeavesNothingThatWritesIntoTheStackLater) {
  using std::chrono::milliseconds;
  TimerService timers;
  const std::vector<std::uint8_t> message(64, 7);
  {
    const std::string name = testing::UniquePipeName();
    auto pipe = WindowsGamePipe::Create(name);
    CancelSource stop(timers);
    stop.CancelAfter(milliseconds(1));
    EXPECT_THROW(pipe->WaitForConnectionAsync(stop.Token()), OperationCancelled);
    std::unique_ptr<testing::TestPipeClient> game;
    EXPECT_EQ(testkit::StackBytesChangedMeanwhile([&] {
                try {
                  game = testing::ConnectGuardClient(name);
                } catch (const std::exception&) {
                  // A pipe that no longer listens takes no client: nothing was pending.
                }
              }),
              0u)
        << "a cancelled wait for the game";
  }
  {
    const std::string name = testing::UniquePipeName();
    auto pipe = WindowsGamePipe::Create(name);
    auto game = testing::ConnectGuardClient(name);
    pipe->WaitForConnectionAsync({});
    EXPECT_THROW(pipe->ReadFrameAsync(milliseconds(1), {}), TimeoutException);
    EXPECT_EQ(testkit::StackBytesChangedMeanwhile([&] { game->Write(message); }), 0u)
        << "a read out of time";
  }
  {
    const std::string name = testing::UniquePipeName();
    auto pipe = WindowsGamePipe::Create(name);
    auto game = testing::ConnectGuardClient(name);
    pipe->WaitForConnectionAsync({});
    CancelSource stop(timers);
    stop.CancelAfter(milliseconds(1));
    EXPECT_THROW(pipe->ReadFrameAsync(std::chrono::seconds(30), stop.Token()), OperationCancelled);
    EXPECT_EQ(testkit::StackBytesChangedMeanwhile([&] { game->Close(); }), 0u)
        << "a cancelled read";
  }
}

}  // namespace
}  // namespace kova::game
