#include "game/game_pipe_win.h"

// windows.h must come before the other Windows headers.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on
#include <gtest/gtest.h>

#include <thread>

#include "base/errors.h"
#include "base/text.h"
#include "testkit/game/game_pipe_test_client.h"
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

}  // namespace
}  // namespace kova::game
