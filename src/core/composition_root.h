// Everything behind the launcher's windows, built once by the UI module from what the start-up
// decided: the player's settings and the log, the start-time preflight when it is due, and, when
// the main window is made, its view model with every service it drives (updates, the game start
// with the gate and the TPM, saved accounts, folder protection, self-update).
//
//   CompositionRoot root(CompositionRoot::PlanOf(*start));
//   if (SelfUpdatePreflight* preflight = root.Preflight()) ...   // behind the updater window
//   std::unique_ptr<MainViewModel> model = root.MakeMain();
//   root.MainOpened();                                           // at the window's first show
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/launcher_log.h"
#include "base/thread_pool.h"
#include "base/timer_service.h"
#include "core/launcher_settings.h"
#include "core/main_view_model.h"
#include "core/self_update_gate.h"
#include "core/self_update_preflight.h"
#include "core/self_update_service.h"
#include "core/ui_entry.h"
#include "core/updater_adapters.h"
#include "gate/account_store.h"
#include "gate/password_protector.h"
#include "texts/sentence.h"
#include "updater/selfupdate/launcher_process.h"
#include "updater/selfupdate/self_update_applier.h"

namespace kova::game {
class IElevatedStart;
}  // namespace kova::game

namespace kova::core {

// What the start-up decided, as the module receives it.
struct StartPlan {
  std::filesystem::path per_user_folder;
  std::filesystem::path exe_path;
  std::optional<files::FileIdentity> exe_identity;  // the file's, read at the process's start
  std::optional<std::filesystem::path> pack;
  std::string language;  // the code in use at start
  std::vector<texts::Sentence> notices;
  std::optional<std::string> self_update_off;  // the reason; none: self-update is on here
  std::int64_t running_version = 0;
  bool preflight_due = false;
  bool staged_waiting = false;
  std::optional<updater::StartDecision> decision;
};

// The channel's service as this build knows it (the compiled-in values by default).
struct ChannelService {
  updater::TrustRoots trust;
  std::string head_host;
  std::string content_host;
  std::string gate_host;
  // A test service's CA file; "" for the build's compiled-in channel CA, or the system's trust
  // store when the build has none.
  std::string ca_file;
  std::vector<GameServer> servers;

  static ChannelService Compiled();
};

class CompositionRoot {
 public:
  using WhyNotFn = std::function<std::optional<std::string>()>;

  struct Seams {
    ChannelService channel = ChannelService::Compiled();
    // Asked again at the first good check while self-update is off.
    WhyNotFn why_not = [] { return SelfUpdateGate::WhyNotHere(); };
    std::string ui_culture;          // "" for the process's
    TimerService* timers = nullptr;  // none: the real clock's
  };

  // Loads the settings of the per-user folder and opens the log there. The settings' own
  // problems were already told by the start-up and are among the plan's notices.
  explicit CompositionRoot(StartPlan plan);
  CompositionRoot(StartPlan plan, Seams seams);
  ~CompositionRoot();
  CompositionRoot(const CompositionRoot&) = delete;
  CompositionRoot& operator=(const CompositionRoot&) = delete;

  // The entry's plain values as a plan (texts are UTF-8).
  static StartPlan PlanOf(const KovaUiStart& start);

  const StartPlan& Plan() const { return plan_; }
  LauncherSettings& Settings() { return *settings_; }
  LauncherLog& Log() { return *log_; }
  ThreadPool& Pool() { return pool_; }
  TimerService& Timers() { return *timers_; }
  const texts::Texts& Language() const;
  // Self-update's settings of this process; none when it is off here.
  const updater::SelfUpdateApplyOptions* ApplyOptions() const { return apply_.get(); }

  // The start-time preflight when it is due (built at the first call), else null.
  SelfUpdatePreflight* Preflight();

  // The main window's view model and every service behind it; call once, on the UI thread.
  std::unique_ptr<MainViewModel> MakeMain();

  // The main window's first opening: this version's start marker, when self-update is on.
  void MainOpened();

  // The late self-update switch: when the launcher may now update itself, the view model gets
  // a background self-update service; either way the log says what was decided.
  static void AfterFirstGoodCheck(MainViewModel& model, const LauncherSettings& settings,
                                  LauncherLog& log, const ChannelService& channel,
                                  const WhyNotFn& why_not);

  // The elevated start of the TPM registration: `shell` reached only for the launcher's file
  // that the plan's identity names; what it falls back on is written to `log`.
  static std::shared_ptr<game::IElevatedStart> ElevatedStartOf(
      const StartPlan& plan, std::shared_ptr<game::IElevatedStart> shell, LauncherLog& log);

  // The self-update options over the channel's content host.
  static SelfUpdateOptions SelfUpdateOptionsOf(const LauncherSettings& settings,
                                               const ChannelService& channel,
                                               std::int64_t running_version);

 private:
  UpdaterPlace PlaceOf() const;

  StartPlan plan_;
  Seams seams_;
  std::unique_ptr<LauncherSettings> settings_;
  std::unique_ptr<LauncherLog> log_;
  std::unique_ptr<TimerService> own_timers_;
  TimerService* timers_;
  // After the timers: its workers are joined first, so work still running at exit (a heartbeat
  // that outlived its stop wait) never reaches a timer service that is gone.
  ThreadPool pool_;
  updater::SelfUpdateExeStarter exe_starter_;
  std::unique_ptr<updater::SelfUpdateApplyOptions> apply_;

  // The preflight's services.
  std::unique_ptr<SelfUpdateRunner> preflight_runner_;
  std::unique_ptr<SelfUpdatePreflight> preflight_;

  // The main window's.
  std::shared_ptr<gate::IPasswordProtector> protector_;
  std::unique_ptr<gate::AccountStore> accounts_;
};

}  // namespace kova::core
