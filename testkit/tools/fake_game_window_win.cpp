// Test-only: a stand-in for the running game's main window. It opens a window of the game's
// viewport class with its own title and icon and pumps messages until it is ended. Posted WM_APP,
// it stops answering (as a hung game does) until the test sets its wake event. The test creates
// the events "kova-fake-window-<pid>-ready", "-hung" and "-wake" while this program is suspended.
// Exit code 3: no window could be opened (Wine without a display).
#include <windows.h>

#include <string>

namespace {

HANDLE hung_event = nullptr;
HANDLE wake_event = nullptr;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP) {
    SetEvent(hung_event);
    WaitForSingleObject(wake_event, INFINITE);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main() {
  const std::wstring prefix = L"kova-fake-window-" + std::to_wstring(GetCurrentProcessId());
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (prefix + L"-ready").c_str());
  hung_event = CreateEventW(nullptr, TRUE, FALSE, (prefix + L"-hung").c_str());
  wake_event = CreateEventW(nullptr, TRUE, FALSE, (prefix + L"-wake").c_str());
  if (!ready || !hung_event || !wake_event) return 2;

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW type = {};
  type.cbSize = sizeof type;
  type.lpfnWndProc = &WindowProc;
  type.hInstance = instance;
  type.lpszClassName = L"l2UnrealWWindowsViewportWindow";
  if (!RegisterClassExW(&type)) return 3;
  HWND window = CreateWindowExW(0, type.lpszClassName, L"Game", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 320, 240, nullptr, nullptr, instance, nullptr);
  if (!window) return 3;
  HICON own = LoadIconW(nullptr, IDI_APPLICATION);
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(own));
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(own));
  ShowWindow(window, SW_SHOWNOACTIVATE);
  SetEvent(ready);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
