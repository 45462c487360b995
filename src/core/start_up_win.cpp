// Before <windows.h>, whose macros (DELETE among them) would clash with the texts' names.
#include "core/start_up.h"
// clang-format off
#include <windows.h>
// clang-format on

#include "base/text.h"

namespace kova::core {

void StartUp::ShowError(const std::string& text, LauncherLog&) {
  const std::wstring wide = text::Utf8ToWide(text);
  MessageBoxW(nullptr, wide.c_str(), L"Telvora", MB_ICONERROR);  // 16
}

}  // namespace kova::core
