// The launcher's UI application: which window the player sees first and when the process ends.
// When the start-time self-update step is due, the small updater window opens first and the
// step runs behind it; depending on its result the launcher either closes without ever building
// the main window, or builds the main window and closes the updater window.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "core/self_update_service.h"

namespace kova::texts {
struct Texts;
}

namespace kova::ui {

class MainWindow;
class UpdaterWindow;

// The preflight's progress sink: stage, bytes done, bytes in all (any thread).
using PreflightReport = std::function<void(int, std::int64_t, std::int64_t)>;

// Set by the start-up before the application starts; read once.
struct AppHooks {
  // Builds everything behind the main window and the window itself; none: no window opens.
  std::function<std::unique_ptr<MainWindow>()> main_factory;
  // Runs once, at the main window's first opening.
  std::function<void(MainWindow&)> on_main_opened;
  // The start-time step to run behind the updater window (blocking; run on a worker thread);
  // none: the main window opens directly.
  std::function<core::PreflightResult(const CancelToken&, const PreflightReport&)> preflight;
  // The updater window's language; none: English.
  const texts::Texts* preflight_texts = nullptr;
  // Runs once, at the updater window's first opening.
  std::function<void(UpdaterWindow&)> on_updater_opened;
  // The brand icon's ICO bytes for the updater window's icon (the main window asks its model);
  // none, or a throw: the platform's default icon.
  std::function<std::vector<std::uint8_t>()> brand_icon;
  // Ends the application's event loop with an exit code; none: QCoreApplication::exit.
  std::function<void(int)> shut_down;
};

class App : public QObject {
  Q_OBJECT

 public:
  explicit App(AppHooks hooks);
  // Waits for a preflight still running (the updater window's cancellation is cancelled first).
  ~App() override;

  // Opens the first window; call once the Qt application exists.
  void Start();

  MainWindow* Main() const { return main_.get(); }
  UpdaterWindow* Updater() const { return updater_.get(); }
  const std::optional<core::PreflightResult>& Result() const { return result_; }

 signals:
  // The preflight's result has been acted on.
  void PreflightHandled();

 private:
  std::unique_ptr<MainWindow> MakeMain();
  void RunPreflight();
  void OnPreflightResult(core::PreflightResult result);

  AppHooks hooks_;
  std::unique_ptr<MainWindow> main_;
  std::unique_ptr<UpdaterWindow> updater_;
  std::optional<core::PreflightResult> result_;
  std::thread worker_;
};

}  // namespace kova::ui
