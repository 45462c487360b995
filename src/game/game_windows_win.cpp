/*
 * Carries out the game's window work over user32. TopLevel lists every top-level window with its
 * process id and class name. Titles and icons are read and set through Send, which waits at most
 * kMessageLimitMs and gives up on a hung window, so a frozen game makes the call return failure
 * instead of blocking the caller. IconSide, CreateIcon and DestroyIcon size, build and free icons.
 * IconFile copies the brand icon out of the running module's resources, and ForThisPlatform joins
 * these calls to a GameBranding.
 */
#include "game/game_windows_win.h"

#include <windows.h>

#include <algorithm>

#include "base/errors.h"
#include "base/text.h"

namespace kova::game {

namespace {

// Length in wide characters of the class-name and title buffers, so longer text arrives cut to 255
// characters.
constexpr int kTextBuffer = 256;

HWND ToHwnd(WindowHandle window) { return reinterpret_cast<HWND>(window); }

// True only when the window answered within the limit; a hung window, a timeout or a failed send
// gives false. The window's reply goes into result.
bool Send(WindowHandle window, UINT message, WPARAM wparam, LPARAM lparam, DWORD_PTR* result) {
  return SendMessageTimeoutW(ToHwnd(window), message, wparam, lparam, SMTO_ABORTIFHUNG,
                             Win32GameWindows::kMessageLimitMs, result) != 0;
}

// EnumWindows passes the caller's vector through the LPARAM; returning TRUE keeps the enumeration
// going to the last window.
BOOL CALLBACK CollectWindow(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

}  // namespace

std::vector<GameWindow> Win32GameWindows::TopLevel() {
  std::vector<HWND> handles;
  EnumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&handles));
  std::vector<GameWindow> windows;
  windows.reserve(handles.size());
  for (HWND handle : handles) {
    DWORD process_id = 0;
    // A window destroyed between the enumeration and this query yields 0 and is left out of the
    // list.
    if (GetWindowThreadProcessId(handle, &process_id) == 0) continue;
    wchar_t name[kTextBuffer] = {};
    const int length = GetClassNameW(handle, name, kTextBuffer);
    windows.push_back(
        {reinterpret_cast<WindowHandle>(handle), process_id,
         length > 0 ? text::WideToUtf8({name, static_cast<std::size_t>(length)}) : std::string()});
  }
  return windows;
}

std::optional<std::string> Win32GameWindows::ReadTitle(WindowHandle window) {
  wchar_t buffer[kTextBuffer] = {};
  DWORD_PTR result = 0;
  if (!Send(window, WM_GETTEXT, kTextBuffer, reinterpret_cast<LPARAM>(buffer), &result)) {
    return std::nullopt;
  }
  // The reply counts the characters copied; clamping it to 255 keeps the view inside the buffer.
  // Cutting at the first NUL drops anything past the written text, so a 300-character title comes
  // back as its first 255.
  std::wstring_view title(buffer, std::min<DWORD_PTR>(result, kTextBuffer - 1));
  title = title.substr(0, title.find(L'\0'));
  return text::WideToUtf8(title);
}

int Win32GameWindows::IconSide(IconKind kind) {
  const bool small = kind == IconKind::kSmall;
  const int side = GetSystemMetrics(small ? SM_CXSMICON : SM_CXICON);
  // A failed metric reads as 0, and the common default sides 16 and 32 are used instead.
  if (side > 0) return side;
  return small ? 16 : 32;
}

bool Win32GameWindows::SetTitle(WindowHandle window, std::string_view text) {
  const std::wstring wide = text::Utf8ToWide(text);
  DWORD_PTR result = 0;
  // wide lives until the synchronous send returns, so the window copies valid text; true means the
  // message was answered in time.
  return Send(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()), &result);
}

std::optional<IconHandle> Win32GameWindows::GetIcon(WindowHandle window, IconKind kind) {
  DWORD_PTR result = 0;
  const WPARAM which = kind == IconKind::kSmall ? ICON_SMALL : ICON_BIG;
  // A present optional may still hold 0 when the window has no icon of that kind; nullopt means
  // the message itself failed.
  if (!Send(window, WM_GETICON, which, 0, &result)) return std::nullopt;
  return static_cast<IconHandle>(result);
}

bool Win32GameWindows::SetIcon(WindowHandle window, IconKind kind, IconHandle icon) {
  DWORD_PTR result = 0;
  const WPARAM which = kind == IconKind::kSmall ? ICON_SMALL : ICON_BIG;
  return Send(window, WM_SETICON, which, static_cast<LPARAM>(icon), &result);
}

IconHandle Win32GameWindows::CreateIcon(std::span<const std::uint8_t> image, int side) {
  // The call takes a non-const pointer but only reads the image.
  auto* bytes = image.empty() ? nullptr : const_cast<PBYTE>(image.data());
  HICON icon = CreateIconFromResourceEx(bytes, static_cast<DWORD>(image.size()), TRUE, 0x30000,
                                        side, side, 0);
  return reinterpret_cast<IconHandle>(icon);
}

void Win32GameWindows::DestroyIcon(IconHandle icon) {
  ::DestroyIcon(reinterpret_cast<HICON>(icon));
}

std::unique_ptr<IGameBranding> GameBranding::ForThisPlatform(LauncherLog& log) {
  return std::make_unique<GameBranding>(std::make_shared<Win32GameWindows>(), log);
}

std::vector<std::uint8_t> GameBranding::IconFile() {
  const std::wstring name = text::Utf8ToWide(kBrandIconResource);
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, name.c_str(), RT_RCDATA);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const auto* bytes = loaded ? static_cast<const std::uint8_t*>(LockResource(loaded)) : nullptr;
  if (bytes == nullptr) {
    throw InvalidOperationException("no resource " + std::string(kBrandIconResource));
  }
  // The bytes are copied out, so the vector stays valid apart from the module's resource memory;
  // any failed lookup step ends in the exception above.
  return {bytes, bytes + SizeofResource(module, found)};
}

}  // namespace kova::game
