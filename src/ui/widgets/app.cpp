#include "ui/widgets/app.h"

#include <QApplication>
#include <QMetaObject>

#include "base/errors.h"
#include "texts/texts.h"
#include "ui/widgets/main_window.h"
#include "ui/widgets/updater_window.h"

namespace kova::ui {

App::App(AppHooks hooks) : hooks_(std::move(hooks)) {}

App::~App() {
  if (worker_.joinable()) {
    if (updater_) updater_->Cancellation().Cancel();
    worker_.join();
  }
}

void App::Start() {
  if (!hooks_.main_factory) return;
  // The process ends when the window that is the main one at that moment closes: the updater
  // window is closed only after the main window is shown, or right before the process exits.
  qApp->setQuitOnLastWindowClosed(true);
  if (!hooks_.preflight) {
    main_ = MakeMain();
    main_->show();
    return;
  }
  const texts::Texts& language =
      hooks_.preflight_texts ? *hooks_.preflight_texts : texts::Texts::English();
  updater_ = std::make_unique<UpdaterWindow>(language);
  if (hooks_.brand_icon) MainWindow::SetBrandIcon(*updater_, hooks_.brand_icon);
  connect(updater_.get(), &UpdaterWindow::Opened, this, [this] {
    if (hooks_.on_updater_opened) hooks_.on_updater_opened(*updater_);
    RunPreflight();
  });
  updater_->show();
}

std::unique_ptr<MainWindow> App::MakeMain() {
  std::unique_ptr<MainWindow> window = hooks_.main_factory();
  MainWindow* raw = window.get();
  connect(raw, &MainWindow::Opened, this, [this, raw] {
    if (hooks_.on_main_opened) hooks_.on_main_opened(*raw);
  });
  return window;
}

void App::RunPreflight() {
  UpdaterWindow* window = updater_.get();
  PreflightReport report = [window](int stage, std::int64_t done, std::int64_t total) {
    window->Report(stage, done, total);
  };
  worker_ = std::thread([this, window, report] {
    core::PreflightResult result;
    // Every escaped failure becomes a Failed result, so a result always follows.
    try {
      result = hooks_.preflight(window->Cancellation().Token(), report);
    } catch (const Exception& e) {
      result = {core::PreflightOutcome::Failed, std::nullopt,
                std::string(e.TypeName()) + ": " + e.Message()};
    } catch (const OperationCancelled& e) {
      result = {core::PreflightOutcome::Failed, std::nullopt,
                std::string("OperationCancelled: ") + e.what()};
    } catch (const std::exception& e) {
      result = {core::PreflightOutcome::Failed, std::nullopt,
                std::string("Exception: ") + e.what()};
    }
    QMetaObject::invokeMethod(
        this, [this, result] { OnPreflightResult(result); }, Qt::QueuedConnection);
  });
}

void App::OnPreflightResult(core::PreflightResult result) {
  if (worker_.joinable()) worker_.join();
  result_ = result;
  if (result.Exit()) {
    // The main window is never built: no service behind it exists in this process.
    updater_->SetAllowClose(true);
    updater_->close();
    if (hooks_.shut_down) {
      hooks_.shut_down(0);
    } else {
      QCoreApplication::exit(0);
    }
  } else {
    main_ = MakeMain();
    main_->show();
    updater_->SetAllowClose(true);
    updater_->close();
  }
  emit PreflightHandled();
}

}  // namespace kova::ui
