// The module's one exported entry: the launcher hands over its start and gets the process's exit
// code back. Everything else in the module is hidden.
#define KOVA_UI_BUILDING 1
#include <QApplication>
#include <memory>
#include <string>

#include "core/ui_entry.h"
#include "ui/texts/texts.h"
#include "ui/widgets/app.h"
#include "ui/widgets/main_window.h"
#include "ui/widgets/qt_dispatcher.h"
#include "ui/widgets/theme.h"

extern "C" int KovaUiRun(const KovaUiStart* start) {
  if (start == nullptr || start->size < offsetof(KovaUiStart, decision) + sizeof(void*)) {
    return 1;
  }
  std::string program =
      start->exe_path != nullptr && *start->exe_path ? start->exe_path : "Telvora";
  int argc = 1;
  char* argv[] = {program.data(), nullptr};
  QApplication app(argc, argv);
  kova::ui::InstallTheme(app);
  // The view model's awaits resume on the UI thread through Qt's event loop.
  kova::ui::QtDispatcher dispatcher;
  kova::DispatcherScope scope(&dispatcher);

  kova::ui::AppHooks hooks;
  // The view model is not carried yet: the main window shows its tree without bindings.
  hooks.main_factory = [] { return std::make_unique<kova::ui::MainWindow>(nullptr); };
  kova::ui::App ui(std::move(hooks));
  ui.Start();
  return QApplication::exec();
}
