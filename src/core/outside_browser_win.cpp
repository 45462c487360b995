#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdint>

#include "base/errors.h"
#include "base/text.h"
#include "core/outside_browser.h"

namespace kova::core {

void OutsideBrowser::StartBrowser(const std::string& link) {
  const std::wstring wide = text::Utf8ToWide(link);
  const HINSTANCE result =
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // Values up to 32 are errors; ShellExecuteW keeps no process handle to release.
  if (reinterpret_cast<std::intptr_t>(result) <= 32) {
    throw Win32Exception("ShellExecuteW could not open " + link + ": error " +
                         std::to_string(reinterpret_cast<std::intptr_t>(result)));
  }
}

}  // namespace kova::core
