// The module's one exported entry: the launcher hands over its start and gets the process's exit
// code back. Everything else in the module is hidden.
#define KOVA_UI_BUILDING 1
#include <QApplication>
#include <exception>
#include <memory>
#include <string>

#include "base/crypto/crypto.h"
#include "base/path_text.h"
#include "core/composition_root.h"
#include "core/ui_entry.h"
#include "game/game_branding.h"
#include "texts/texts.h"
#include "ui/widgets/app.h"
#include "ui/widgets/dialog_members.h"
#if KOVA_UI_GEOMETRY_LOG
#include "ui/widgets/geometry_log.h"
#endif
#include "ui/widgets/main_view_model_source.h"
#include "ui/widgets/main_window.h"
#include "ui/widgets/observable_source.h"
#include "ui/widgets/qt_dispatcher.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/updater_window.h"
#include "ui/widgets/window_model.h"

namespace kova::ui {
namespace {

// The main window's own code as the view model serves it.
class ViewModelWindow final : public WindowModel {
 public:
  ViewModelWindow(core::MainViewModel& model, LauncherLog& log) : model_(model), log_(log) {}

  void Attach(core::IWindowHost* host, HandleProvider handle) override {
    model_.Window = host;
    model_.WindowHandle = [handle] { return static_cast<game::WindowHandle>(handle()); };
  }
  bool Playing() const override { return model_.Phase() == core::LauncherPhase::Playing; }
  bool ExitWithGame() const override { return model_.ExitWithGame(); }
  void StartFirstCheck() override { check_ = model_.CheckAsync(updater::CheckMode::Simple, true); }
  void Close() override { model_.Close(); }
  void WaitForSelfUpdate(std::chrono::milliseconds wait) override {
    model_.WaitForSelfUpdate(wait);
  }
  void SetClientFolder(const std::filesystem::path& folder) override {
    folder_ = model_.SetClientFolderAsync(Utf8Of(folder));
  }
  void AddNotice(texts::Sentence notice) override { model_.AddNotice(std::move(notice)); }
  void Log(std::string_view category, std::string_view text) override {
    log_.Write(category, text);
  }
  std::vector<std::uint8_t> BrandIcon() override { return game::GameBranding::IconFile(); }

 private:
  core::MainViewModel& model_;
  LauncherLog& log_;
  Task<void> check_;
  Task<bool> folder_;
};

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
#ifdef _WIN32
  // The carried fonts are looked up by their own family and weight, as on every other platform
  // (the native lookup splits a family by the older names of its weights and makes the missing
  // weights up by emboldening).
  std::string platform_option = "-platform";
  std::string platform = "windows:fontengine=freetype";
  int argc = 3;
  char* argv[] = {program.data(), platform_option.data(), platform.data(), nullptr};
#else
  int argc = 1;
  char* argv[] = {program.data(), nullptr};
#endif
  QApplication app(argc, argv);
  ui::InstallTheme(app);
  // The view model's awaits resume on the UI thread through Qt's event loop.
  ui::QtDispatcher dispatcher;
  DispatcherScope scope(&dispatcher);

  // Everything behind the windows lives until the event loop has ended.
  core::CompositionRoot root(core::CompositionRoot::PlanOf(*start));
  std::unique_ptr<core::MainViewModel> model;
  std::unique_ptr<ui::ViewModelWindow> window_model;
  std::unique_ptr<ui::ObservableSource> source;

  ui::AppHooks hooks;
  hooks.main_factory = [&]() -> std::unique_ptr<ui::MainWindow> {
    model = root.MakeMain();
    core::MainViewModel* view_model = model.get();
    window_model = std::make_unique<ui::ViewModelWindow>(*model, root.Log());
    source = std::make_unique<ui::ObservableSource>(
        *model, dispatcher, [view_model]() -> const texts::Texts& { return view_model->T(); });
    ui::AddMainViewModelMembers(*source, *model);
    ui::AddDialogMembers(*source, *model);
    auto window = std::make_unique<ui::MainWindow>(source.get(), window_model.get(),
                                                   ui::MainViewModelTemplates());
    ui::MainWindow* shown = window.get();
    source->Listen([shown](std::string_view member) { shown->Changed(member); },
                   [shown](std::string_view command) { shown->CommandChanged(command); });
    return window;
  };
  // A script that drives the windows (the demos) finds their controls by the places logged here,
  // and knows when a window shows what they say.
  auto log_geometry = [&root](QWidget& window) {
#if KOVA_UI_GEOMETRY_LOG
    if (qEnvironmentVariableIsSet("KOVA_UI_GEOMETRY")) {
      auto* geometry = new ui::GeometryLog(
          window, [&root](const std::string& line) { root.Log().Write("geometry", line); });
      geometry->Report();
    }
#else
    (void)window;
#endif
  };
  // The window-logging hook, then this version's start marker.
  hooks.on_main_opened = [&](ui::MainWindow& window) {
    log_geometry(window);
    root.Log().Write("window", "opened");
    root.Log().Write("language", "the window shows " + window.Shows().toStdString());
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
    hooks.brand_icon = &game::GameBranding::IconFile;
    hooks.on_updater_opened = [&root, log_geometry](ui::UpdaterWindow& window) {
      log_geometry(window);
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
  window_model.reset();
  model.reset();
  return code;
}
