// The Win32 window calls against a real window of another process (under Wine it needs an X
// display; scripts/wine-tests starts Xvfb when there is none).
#include "game/game_windows_win.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "testkit/game/log_capture.h"
#include "testkit/game/test_icon.h"
#include "testkit/platform/under_wine.h"

namespace kova::game {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// The stand-in game program (testkit/tools/fake_game_window_win.cpp), started beside this test.
class FakeGameWindow {
 public:
  FakeGameWindow() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program(self);
    program = program.substr(0, program.find_last_of(L"\\/") + 1) + L"fake_game_window_win.exe";
    std::wstring command = L"\"" + program + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &process_)) {
      problem_ =
          "cannot start fake_game_window_win.exe (error " + std::to_string(GetLastError()) + ")";
      return;
    }
    const std::wstring prefix = L"kova-fake-window-" + std::to_wstring(process_.dwProcessId);
    ready_ = CreateEventW(nullptr, TRUE, FALSE, (prefix + L"-ready").c_str());
    hung_ = CreateEventW(nullptr, TRUE, FALSE, (prefix + L"-hung").c_str());
    wake_ = CreateEventW(nullptr, TRUE, FALSE, (prefix + L"-wake").c_str());
    ResumeThread(process_.hThread);
    const HANDLE either[] = {ready_, process_.hProcess};
    const DWORD which = WaitForMultipleObjects(2, either, FALSE, 30000);
    if (which == WAIT_OBJECT_0) return;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    problem_ =
        "the window program did not open its window (exit code " + std::to_string(code) + ")";
    no_display_ = code == 3;
  }
  ~FakeGameWindow() {
    if (process_.hProcess) {
      SetEvent(wake_);
      TerminateProcess(process_.hProcess, 0);
      WaitForSingleObject(process_.hProcess, 10000);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    for (HANDLE event : {ready_, hung_, wake_}) {
      if (event) CloseHandle(event);
    }
  }

  const std::string& Problem() const { return problem_; }
  bool NoDisplay() const { return no_display_; }
  std::uint32_t Pid() const { return process_.dwProcessId; }
  // Makes the window stop answering; true once it does.
  bool Hang(WindowHandle window) {
    PostMessageW(reinterpret_cast<HWND>(window), WM_APP, 0, 0);
    return WaitForSingleObject(hung_, 30000) == WAIT_OBJECT_0;
  }
  void Wake() { SetEvent(wake_); }

 private:
  PROCESS_INFORMATION process_ = {};
  HANDLE ready_ = nullptr;
  HANDLE hung_ = nullptr;
  HANDLE wake_ = nullptr;
  std::string problem_;
  bool no_display_ = false;
};

bool WaitUntil(const std::function<bool()>& done) {
  const auto limit = steady_clock::now() + seconds(30);
  while (!done()) {
    if (steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(Win32GameWindowsTest, MakesIconsFromIconImages) {
  Win32GameWindows windows;
  const int small = windows.IconSide(IconKind::kSmall);
  const int big = windows.IconSide(IconKind::kBig);
  EXPECT_GT(small, 0);
  EXPECT_GE(big, small);
  const auto file = testkit::TestIcon({16, 32, 48});
  const IconHandle icon = windows.CreateIcon(GameBranding::Image(file, big), big);
  EXPECT_NE(icon, 0u);
  windows.DestroyIcon(icon);
  EXPECT_EQ(windows.CreateIcon({}, small), 0u);
}

TEST(Win32GameWindowsTest, BrandingWinsOverTheGameAndAHungWindowDoesNotBlockIt) {
  FakeGameWindow game;
  if (game.NoDisplay() && testkit::UnderWine()) {
    GTEST_SKIP() << "Wine cannot open windows here (no X display; scripts/wine-tests starts Xvfb)";
  }
  ASSERT_EQ(game.Problem(), "");

  Win32GameWindows probe;
  const WindowHandle window = GameBranding::Find(probe.TopLevel(), game.Pid());
  ASSERT_NE(window, 0u);
  EXPECT_EQ(GameBranding::Find(probe.TopLevel(), GetCurrentProcessId()), 0u);
  EXPECT_EQ(probe.ReadTitle(window), "Game");

  testkit::LogCapture log;
  GameBranding branding(std::make_shared<Win32GameWindows>(), log.Log(), nullptr, [] {
    return testkit::TestIcon({16, 24, 32, 48, 64, 256});
  });
  CancelSource cancel;
  std::thread run([&] { branding.RunAsync(game.Pid(), cancel.Token()); });
  const auto branded = [&] {
    const auto small = probe.GetIcon(window, IconKind::kSmall);
    const auto big = probe.GetIcon(window, IconKind::kBig);
    // The game's own icon is one handle for both; the branding made one per side.
    return probe.ReadTitle(window) == kBrandTitle && small && big && *small != 0 && *big != 0 &&
           *small != *big;
  };
  EXPECT_TRUE(WaitUntil(branded));

  // The game puts its own title back: the branding sets it again at its next check.
  ASSERT_TRUE(probe.SetTitle(window, "Game"));
  EXPECT_TRUE(WaitUntil([&] { return probe.ReadTitle(window) == kBrandTitle; }));

  // A hung window makes each message fail after its time limit instead of blocking.
  ASSERT_TRUE(game.Hang(window));
  const auto before = steady_clock::now();
  EXPECT_EQ(probe.ReadTitle(window), std::nullopt);
  EXPECT_FALSE(probe.SetTitle(window, "Game"));
  EXPECT_LT(steady_clock::now() - before, seconds(15));
  game.Wake();
  EXPECT_TRUE(WaitUntil([&] { return probe.ReadTitle(window) == kBrandTitle; }));

  cancel.Cancel();
  run.join();
  const auto lines = log.Texts("branding");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "title and icon set");
}

}  // namespace
}  // namespace kova::game
