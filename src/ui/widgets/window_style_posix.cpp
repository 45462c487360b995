#include "ui/widgets/window_style.h"

namespace kova::ui {

// The window managers here give a borderless window their own menu; nothing to add.
void HookWindowStyle(QWidget&) {}

}  // namespace kova::ui
