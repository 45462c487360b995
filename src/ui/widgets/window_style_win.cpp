/*
 * Keeps a system menu on the borderless main window on Windows: an event filter applies
 * MainWindow::WithSystemMenu to the native window's styles whenever Qt shows the window or
 * replaces its native handle.
 */
#include <windows.h>

#include <QEvent>
#include <QObject>
#include <QWidget>

#include "ui/widgets/main_window.h"
#include "ui/widgets/window_style.h"

namespace kova::ui {
namespace {

void Apply(QWidget& window) {
  const WId id = window.internalWinId();
  // No native window exists yet; a later WinIdChange or Show applies the style.
  if (id == 0) return;
  HWND hwnd = reinterpret_cast<HWND>(id);
  const auto style = static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const auto ex_style = static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  const auto [new_style, new_ex_style] = MainWindow::WithSystemMenu(style, ex_style);
  // Only a changed style is written, so repeated Show events leave the window as it is.
  if (new_style != style) SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(new_style));
  if (new_ex_style != ex_style) {
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(new_ex_style));
  }
}

// Qt makes the native window late and may make it again; each new one gets the style.
class StyleHook : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show) {
      Apply(*static_cast<QWidget*>(watched));
    }
    return false;
  }
};

}  // namespace

// The window is the hook's parent, so Qt deletes the hook with it.
void HookWindowStyle(QWidget& window) { window.installEventFilter(new StyleHook(&window)); }

}  // namespace kova::ui
