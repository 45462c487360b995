// The Win32 window calls against a real window of another process (under Wine it needs an X
// display; scripts/wine-tests starts Xvfb when there is none).
#include "game/game_windows_win.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <future>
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

// A window of the game's class in this process, served by a thread of its own: messages between
// threads of one process carry icons under Wine too.
class OwnGameWindow {
 public:
  OwnGameWindow() {
    std::promise<HWND> made;
    std::future<HWND> window = made.get_future();
    thread_ = std::thread([&made] { Serve(made); });
    window_ = window.get();
  }
  ~OwnGameWindow() {
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  WindowHandle Handle() const { return reinterpret_cast<WindowHandle>(window_); }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(window, message, wparam, lparam);
  }
  static void Serve(std::promise<HWND>& made) {
    WNDCLASSEXW type = {};
    type.cbSize = sizeof type;
    type.lpfnWndProc = &Proc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"l2UnrealWWindowsViewportWindow";
    RegisterClassExW(&type);
    HWND window = CreateWindowExW(0, type.lpszClassName, L"Game", WS_OVERLAPPEDWINDOW, 0, 0, 320,
                                  240, nullptr, nullptr, type.hInstance, nullptr);
    made.set_value(window);
    if (window == nullptr) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  }

  HWND window_ = nullptr;
  std::thread thread_;
};

// The side of an icon's bitmap.
int IconWidth(IconHandle icon) {
  ICONINFO info = {};
  if (!GetIconInfo(reinterpret_cast<HICON>(icon), &info)) return 0;
  BITMAP bitmap = {};
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto limit = steady_clock::now() + seconds(30);
  while (!done()) {
    if (steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

constexpr char kNoCrossProcessIcons[] =
    "Wine does not carry WM_SETICON and WM_GETICON to a window of another process";

TEST(Win32GameWindowsTest, MakesIconsAndSetsThemOnAWindow) {
  Win32GameWindows windows;
  const int small = windows.IconSide(IconKind::kSmall);
  const int big = windows.IconSide(IconKind::kBig);
  EXPECT_GT(small, 0);
  EXPECT_GE(big, small);
  EXPECT_EQ(windows.CreateIcon({}, small), 0u);
  const auto file = testkit::TestIcon({16, 32, 48});
  const IconHandle small_icon = windows.CreateIcon(GameBranding::Image(file, small), small);
  const IconHandle big_icon = windows.CreateIcon(GameBranding::Image(file, big), big);
  ASSERT_NE(small_icon, 0u);
  ASSERT_NE(big_icon, 0u);

  // A window of this thread: its messages are plain calls, so Wine serves them too.
  HWND own =
      CreateWindowExW(0, L"STATIC", L"Game", 0, 0, 0, 32, 32, nullptr, nullptr, nullptr, nullptr);
  if (own == nullptr && testkit::UnderWine()) {
    GTEST_SKIP() << "Wine cannot open windows here (no X display; scripts/wine-tests starts Xvfb)";
  }
  ASSERT_NE(own, nullptr);
  const auto window = reinterpret_cast<WindowHandle>(own);
  EXPECT_TRUE(windows.SetIcon(window, IconKind::kSmall, small_icon));
  EXPECT_TRUE(windows.SetIcon(window, IconKind::kBig, big_icon));
  EXPECT_EQ(windows.GetIcon(window, IconKind::kSmall), small_icon);
  EXPECT_EQ(windows.GetIcon(window, IconKind::kBig), big_icon);
  EXPECT_TRUE(windows.SetTitle(window, "Telvora \xC3\xA9"));
  EXPECT_EQ(windows.ReadTitle(window), "Telvora \xC3\xA9");
  DestroyWindow(own);
  windows.DestroyIcon(small_icon);
  windows.DestroyIcon(big_icon);
}

// The branding of this platform with the icon this program carries (as the launcher does): each
// image of the icon makes a window icon, and the game window gets the title and both icons.
TEST(Win32GameWindowsTest, TheCarriedBrandIconAndTitleGoOnTheGameWindow) {
  Win32GameWindows windows;
  const std::vector<std::uint8_t> file = GameBranding::IconFile();
  for (int side : {16, 24, 32, 48, 64, 256}) {
    const IconHandle icon = windows.CreateIcon(GameBranding::Image(file, side), side);
    EXPECT_NE(icon, 0u) << side;
    EXPECT_EQ(IconWidth(icon), side);
    windows.DestroyIcon(icon);
  }

  OwnGameWindow game;
  if (game.Handle() == 0 && testkit::UnderWine()) {
    GTEST_SKIP() << "Wine cannot open windows here (no X display; scripts/wine-tests starts Xvfb)";
  }
  ASSERT_NE(game.Handle(), 0u);
  testkit::LogCapture log;
  const std::unique_ptr<IGameBranding> branding = GameBranding::ForThisPlatform(log.Log());
  CancelSource cancel;
  std::thread run([&] { branding->RunAsync(GetCurrentProcessId(), cancel.Token()); });
  EXPECT_TRUE(WaitUntil([&] { return !log.Texts("branding").empty(); }));
  EXPECT_EQ(windows.ReadTitle(game.Handle()), kBrandTitle);
  for (IconKind kind : {IconKind::kSmall, IconKind::kBig}) {
    const IconHandle icon = windows.GetIcon(game.Handle(), kind).value_or(0);
    EXPECT_NE(icon, 0u);
    EXPECT_EQ(IconWidth(icon), windows.IconSide(kind));
  }
  cancel.Cancel();
  run.join();
  EXPECT_THAT(log.Texts("branding"), ::testing::ElementsAre("title and icon set"));
}

// The program's own icon, as the shell loads it, is the brand icon too.
TEST(Win32GameWindowsTest, TheProgramsOwnIconIsTheBrandIcon) {
  for (int side : {16, 32, 48, 256}) {
    HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, side,
                             side, 0);
    ASSERT_NE(icon, nullptr) << side;
    EXPECT_EQ(IconWidth(reinterpret_cast<IconHandle>(icon)), side);
    DestroyIcon(static_cast<HICON>(icon));
  }
}

// The branding against the stand-in game in its own process: the title is set, set again after
// the game puts its own back, and a hung window makes messages fail instead of blocking.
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
  BrandingTimes times;
  times.poll_for = seconds(3);  // under Wine the icons stay unset: reach the keeping sooner
  GameBranding branding(std::make_shared<Win32GameWindows>(), log.Log(), nullptr,
                        &GameBranding::IconFile, times);
  CancelSource cancel;
  std::thread run([&] { branding.RunAsync(game.Pid(), cancel.Token()); });
  const auto branded = [&] { return probe.ReadTitle(window) == kBrandTitle; };
  EXPECT_TRUE(WaitUntil(branded));
  const std::string first_line =
      testkit::UnderWine() ? "not all set: title set, small icon not set, big icon not set"
                           : "title and icon set";
  EXPECT_TRUE(WaitUntil([&] { return !log.Texts("branding").empty(); }));

  // The game puts its own title back: the branding sets it again at its next check.
  ASSERT_TRUE(probe.SetTitle(window, "Game"));
  EXPECT_TRUE(WaitUntil(branded));

  ASSERT_TRUE(game.Hang(window));
  const auto before = steady_clock::now();
  EXPECT_EQ(probe.ReadTitle(window), std::nullopt);
  EXPECT_FALSE(probe.SetTitle(window, "Game"));
  EXPECT_LT(steady_clock::now() - before, seconds(15));
  game.Wake();
  EXPECT_TRUE(WaitUntil(branded));

  cancel.Cancel();
  run.join();
  const auto lines = log.Texts("branding");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), first_line);
}

TEST(Win32GameWindowsTest, BrandingSetsTheIconsOfTheGameAgain) {
  KOVA_SKIP_UNDER_WINE(kNoCrossProcessIcons);
  FakeGameWindow game;
  ASSERT_EQ(game.Problem(), "");
  Win32GameWindows probe;
  const WindowHandle window = GameBranding::Find(probe.TopLevel(), game.Pid());
  ASSERT_NE(window, 0u);
  testkit::LogCapture log;
  GameBranding branding(std::make_shared<Win32GameWindows>(), log.Log());
  CancelSource cancel;
  std::thread run([&] { branding.RunAsync(game.Pid(), cancel.Token()); });
  // The game's own icon is one handle for both kinds; the branding made one per side.
  const auto icons = [&] {
    return std::pair(probe.GetIcon(window, IconKind::kSmall).value_or(0),
                     probe.GetIcon(window, IconKind::kBig).value_or(0));
  };
  EXPECT_TRUE(WaitUntil([&] { return icons().first != icons().second; }));
  const auto branded = icons();
  ASSERT_TRUE(probe.SetIcon(window, IconKind::kBig, branded.first));
  EXPECT_TRUE(WaitUntil([&] { return icons() == branded; }));
  cancel.Cancel();
  run.join();
  EXPECT_THAT(log.Texts("branding"),
              ::testing::ElementsAre("title and icon set",
                                     "set again: the game had changed its icon (1 time so far)"));
}

}  // namespace
}  // namespace kova::game
