#include <windows.h>

#include "base/text.h"
#include "core/start_up.h"

namespace kova::core {

void StartUp::ShowError(const std::string& text, LauncherLog&) {
  const std::wstring wide = text::Utf8ToWide(text);
  MessageBoxW(nullptr, wide.c_str(), L"Telvora", MB_ICONERROR);  // 16
}

}  // namespace kova::core
