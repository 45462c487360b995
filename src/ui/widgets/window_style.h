// The platform's window-style hook of the borderless main window (it keeps a system menu on
// Windows; elsewhere nothing changes).
#pragma once

#include <cstdint>
#include <utility>

class QWidget;

namespace kova::ui {

// The window style with the system menu (WS_SYSMENU) added; the extended style unchanged.
std::pair<std::uint32_t, std::uint32_t> WithSystemMenu(std::uint32_t style, std::uint32_t ex_style);

// Applies WithSystemMenu to the native window each time one is made for `window`.
void HookWindowStyle(QWidget& window);

}  // namespace kova::ui
