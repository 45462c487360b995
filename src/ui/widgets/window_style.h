// The platform's window-style hook of the borderless main window (it keeps a system menu on
// Windows; elsewhere nothing changes).
#pragma once

class QWidget;

namespace kova::ui {

// Applies MainWindow::WithSystemMenu to the native window each time one is made for `window`.
void HookWindowStyle(QWidget& window);

}  // namespace kova::ui
