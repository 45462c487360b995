// The module's one exported entry: the launcher hands over its start and gets the process's exit
// code back. Everything else in the module is hidden.
#define KOVA_UI_BUILDING 1
#include <QApplication>
#include <exception>
#include <memory>
#include <string>

#include "base/crypto/crypto.h"
#include "core/composition_root.h"
#include "core/ui_entry.h"
#include "ui/texts/texts.h"
#include "ui/widgets/app.h"
#include "ui/widgets/main_view_model_source.h"
#include "ui/widgets/main_window.h"
#include "ui/widgets/observable_source.h"
#include "ui/widgets/qt_dispatcher.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/updater_window.h"

namespace kova::ui {
namespace {

// The main window as the view model sees it.
class MainWindowHost final : public core::IWindowHost {
 public:
  explicit MainWindowHost(MainWindow& window) : window_(window) {}

  void GoAway() override {
    hidden_ = true;
    window_.hide();
  }
  void ComeBack() override {
    hidden_ = false;
    window_.showNormal();
    window_.raise();
    window_.activateWindow();
  }
  bool HiddenWhilePlaying() const override { return hidden_; }
  void SetExitNow(bool exit_now) override { exit_now_ = exit_now; }
  void Close() override { window_.close(); }

 private:
  MainWindow& window_;
  bool hidden_ = false;
  bool exit_now_ = false;
};

// What the main window shows, in one line for the log.
std::string Shows(const MainWindow& window, core::MainViewModel& model) {
  return "title=\"" + window.windowTitle().toStdString() + "\" language=" + model.LanguageCode() +
         (model.LanguagePickerVisible() ? " (the language picker)" : "");
}

}  // namespace
}  // namespace kova::ui

extern "C" int KovaUiRun(const KovaUiStart* start) {
  using namespace kova;
  if (start == nullptr || start->size < offsetof(KovaUiStart, decision) + sizeof(void*)) {
    return 1;
  }
  InitCrypto();
  std::string program =
      start->exe_path != nullptr && *start->exe_path ? start->exe_path : "Telvora";
  int argc = 1;
  char* argv[] = {program.data(), nullptr};
  QApplication app(argc, argv);
  ui::InstallTheme(app);
  // The view model's awaits resume on the UI thread through Qt's event loop.
  ui::QtDispatcher dispatcher;
  DispatcherScope scope(&dispatcher);

  // Everything behind the windows lives until the event loop has ended.
  core::CompositionRoot root(core::CompositionRoot::PlanOf(*start));
  std::unique_ptr<core::MainViewModel> model;
  std::unique_ptr<ui::ObservableSource> source;
  std::unique_ptr<ui::MainWindowHost> host;

  ui::AppHooks hooks;
  hooks.main_factory = [&]() -> std::unique_ptr<ui::MainWindow> {
    model = root.MakeMain();
    core::MainViewModel* view_model = model.get();
    source = std::make_unique<ui::ObservableSource>(
        *model, dispatcher, [view_model]() -> const texts::Texts& { return view_model->T(); });
    ui::ExposeMainViewModel(*source, *model);
    auto window = std::make_unique<ui::MainWindow>(source.get());
    ui::MainWindow* shown = window.get();
    source->Listen([shown](std::string_view member) { shown->Changed(member); },
                   [shown](std::string_view command) { shown->CommandChanged(command); });
    host = std::make_unique<ui::MainWindowHost>(*window);
    model->Window = host.get();
    return window;
  };
  // The window-logging hook, then this version's start marker.
  hooks.on_main_opened = [&](ui::MainWindow& window) {
    root.Log().Write("window", "opened");
    root.Log().Write("language", "the window shows " + ui::Shows(window, *model));
    root.MainOpened();
  };
  if (core::SelfUpdatePreflight* preflight = root.Preflight()) {
    hooks.preflight = [preflight](const CancelToken& token, const ui::PreflightReport& report) {
      try {
        return preflight->RunAsync(
            [&report](const core::PreflightProgress& p) { report(p.stage, p.done, p.total); },
            token);
      } catch (const std::exception& e) {
        return preflight->Failed(e);
      }
    };
    hooks.preflight_texts = &root.Language();
    hooks.on_updater_opened = [&root](ui::UpdaterWindow& window) {
      root.Log().Write("window", "updater shows " + window.Shows());
    };
  }
  int code = 0;
  {
    ui::App application(std::move(hooks));
    application.Start();
    code = QApplication::exec();
  }
  // The window goes before the view model it reads.
  source.reset();
  model.reset();
  return code;
}
