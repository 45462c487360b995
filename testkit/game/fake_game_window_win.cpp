/*
 * Runs the game window on a detached thread that registers the class, creates the window with the
 * stock application icon as both its icons, shows it and pumps its messages. A 200 ms timer makes
 * Look compare the title, the icon handles and the beat count with what it saw last, report each
 * change and invalidate the window. The WM_PAINT that follows draws the title, the icons and the
 * count, and reports the text when it differs from the last one shown. CountFakeGameBeat only
 * bumps an atomic counter, so it can run on another thread, while the rest of the state here is
 * used by the window thread once it runs.
 */
#include "testkit/game/fake_game_window.h"

#include <windows.h>

#include <atomic>
#include <thread>

#include "base/text.h"

namespace kova::testkit {
namespace {

// The id of the one timer. WM_TIMER messages with other ids fall through to DefWindowProcW.
constexpr UINT_PTR kLookTimer = 1;
std::function<void(const std::string&)> report_to;
// The stock icon set at creation. Look counts an icon as replaced only when its handle is non-null
// and differs from this one.
HICON own_icon = nullptr;
// Starts as the creation title, so the first Look reports no TITLE line unless the title has
// already changed.
std::wstring title_seen = L"Game";
bool icons_set = false;
// Atomic because CountFakeGameBeat may run on any thread. beats_seen is the window thread's copy,
// and Paint shows that copy so the picture matches the last Look.
std::atomic<int> beats{0};
int beats_seen = 0;
std::wstring shown;

// Reports each new title, and the icons once both are no longer the window's own.
void Look(HWND window) {
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  const auto small_icon = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0));
  const auto big_icon = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0));
  const bool icons = small_icon != nullptr && small_icon != own_icon && big_icon != nullptr &&
                     big_icon != own_icon;
  const int beats_now = beats.load();
  // When nothing changed there is no report and no repaint, so idle timer ticks leave the screen
  // alone.
  if (title_seen == title && icons == icons_set && beats_now == beats_seen) return;
  if (title_seen != title) report_to("TITLE " + text::WideToUtf8(title));
  if (icons != icons_set) report_to(icons ? "ICONS set" : "ICONS own");
  // These are recorded after reporting, so each change is reported once. A change in beats alone
  // reports nothing here, but the repaint below then yields a SHOWN line.
  title_seen = title;
  icons_set = icons;
  beats_seen = beats_now;
  // TRUE erases the background with the class brush before the text is drawn again.
  InvalidateRect(window, nullptr, TRUE);
}

// The window shows its own title and icons (big and small) inside, for a screenshot on a screen
// without window frames.
void Paint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  const auto small_icon = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0));
  const auto big_icon = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0));
  if (big_icon != nullptr) DrawIconEx(dc, 24, 24, big_icon, 64, 64, 0, nullptr, DI_NORMAL);
  if (small_icon != nullptr) DrawIconEx(dc, 104, 56, small_icon, 16, 16, 0, nullptr, DI_NORMAL);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  const std::wstring lines[] = {
      L"Title: " + std::wstring(title),
      icons_set ? L"icons: set by the launcher" : L"icons: the game's own",
      L"heartbeats: " + std::to_wstring(beats_seen)};
  std::wstring all;
  int y = 104;
  for (const std::wstring& line : lines) {
    TextOutW(dc, 24, y, line.c_str(), static_cast<int>(line.size()));
    y += 24;
    // Joins the lines with "; " into the text compared with shown, e.g. "Title: Game; icons: the
    // game's own; heartbeats: 0".
    all += (all.empty() ? L"" : L"; ") + line;
  }
  EndPaint(window, &paint);
  // A repaint with unchanged text, such as after the window is uncovered, reports nothing.
  if (all == shown) return;
  shown = all;
  // A wait for messages hands the painted window on (Wine passes a thread's windows to the X
  // screen then): the report comes once the screen shows it.
  MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0);
  report_to("SHOWN " + text::WideToUtf8(all));
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER && wparam == kLookTimer) {
    Look(window);
    return 0;
  }
  if (message == WM_PAINT) {
    Paint(window);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void Run() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW type = {};
  type.cbSize = sizeof type;
  type.lpfnWndProc = &WindowProc;
  type.hInstance = instance;
  type.hbrBackground = CreateSolidBrush(RGB(40, 60, 90));
  type.lpszClassName = L"l2UnrealWWindowsViewportWindow";
  // Registration fails when the class already exists in this process, and the thread then ends
  // without any report.
  if (!RegisterClassExW(&type)) return;
  HWND window = CreateWindowExW(0, type.lpszClassName, L"Game", WS_OVERLAPPEDWINDOW, 40, 40, 480,
                                320, nullptr, nullptr, instance, nullptr);
  if (!window) return;
  own_icon = LoadIconW(nullptr, IDI_APPLICATION);
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(own_icon));
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(own_icon));
  // Shows the window without taking focus from the active window.
  ShowWindow(window, SW_SHOWNOACTIVATE);
  report_to("window");
  // Drives Look every 200 ms for as long as the loop below runs.
  SetTimer(window, kLookTimer, 200, nullptr);
  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 on error, and either one ends the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

void OpenFakeGameWindow(std::function<void(const std::string&)> report) {
  // Set before the thread starts, so the window thread sees the callback from its first report.
  report_to = std::move(report);
  // Detached, so the window lives until the process ends and no one joins it.
  std::thread(&Run).detach();
}

void CountFakeGameBeat() { ++beats; }

}  // namespace kova::testkit
