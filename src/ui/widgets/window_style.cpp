/*
 * Adds the system-menu bit to the window style and leaves the extended style unchanged.
 */
#include "ui/widgets/window_style.h"

namespace kova::ui {

std::pair<std::uint32_t, std::uint32_t> WithSystemMenu(std::uint32_t style,
                                                       std::uint32_t ex_style) {
  constexpr std::uint32_t kSystemMenu = 0x80000;
  return {style | kSystemMenu, ex_style};
}

}  // namespace kova::ui
