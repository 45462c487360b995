// The one state object behind the main window. Every member runs on the UI thread (the
// dispatcher that is current when the object is built); flows await pool work and continue
// there, so nothing here takes a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acl/folder_acl.h"
#include "base/cancel.h"
#include "base/clock.h"
#include "base/dispatcher.h"
#include "base/launcher_log.h"
#include "base/signal.h"
#include "base/task.h"
#include "base/thread_pool.h"
#include "base/timer_service.h"
#include "core/async_command.h"
#include "core/build_channel.h"
#include "core/game_server.h"
#include "core/launcher_settings.h"
#include "core/observable.h"
#include "core/observable_list.h"
#include "core/self_update_service.h"
#include "core/updater_adapters.h"
#include "core/window_host.h"
#include "game/discord_presence.h"
#include "game/game_branding.h"
#include "game/game_starter.h"
#include "game/tpm_play.h"
#include "gate/account.h"
#include "gate/account_store.h"
#include "texts/sentence.h"
#include "updater/client/player_file_guard.h"
#include "updater/documents/head.h"
#include "updater/documents/manifest.h"
#include "updater/documents/world_list.h"

namespace kova::core {

enum class LauncherPhase {
  Starting = 0,
  Busy = 1,
  Ready = 2,
  Killed = 3,
  Failed = 4,
  Launching = 5,
  Playing = 6
};
std::string_view NameOf(LauncherPhase phase);

enum class LauncherDialog {
  None = 0,
  AddAccount = 1,
  EditAccount = 2,
  DeleteAccount = 3,
  Notes = 4,
  Settings = 5
};

enum class Opening { NotYet = 0, CountingDown = 1, Open = 2 };
enum class Pill { None = 0, Closed = 1, Maintenance = 2, NotYet = 3, CountingDown = 4, Open = 5 };

using texts::Sentence;
using texts::Texts;
using AccountPtr = std::shared_ptr<gate::Account>;

class MainViewModel;

// The look after the player's own game files right before a start; a seam for tests.
class IPlayerFileGuard {
 public:
  virtual ~IPlayerFileGuard() = default;
  // Blocks on the calling worker; throws when the folder cannot be examined at all.
  virtual updater::PlayerGuardResult Run(const std::string& client_folder) = 0;
};

// The product's guard: the updater's player-file guard on the folder.
class PlayerFileGuardStep final : public IPlayerFileGuard {
 public:
  updater::PlayerGuardResult Run(const std::string& client_folder) override;
};

// One saved account in the window's list.
class AccountRow : public Observable {
 public:
  AccountRow(MainViewModel& model, AccountPtr account);

  const AccountPtr& Account() const { return account_; }
  std::string Shown() const { return account_->Shown(); }
  std::string Login() const { return account_->Name(); }
  bool Chosen() const { return chosen_; }
  // From the window: true chooses this account; false changes nothing.
  void SetChosen(bool chosen);
  bool CanChoose() const;
  std::string EditLabel() const;
  std::string DeleteLabel() const;

  AsyncCommand& ChooseCommand() { return choose_; }
  AsyncCommand& EditCommand() { return edit_; }
  AsyncCommand& DeleteCommand() { return delete_; }

  // "Shown", "EditLabel", "DeleteLabel".
  void Refresh();
  // The three commands' can-execute change and "CanChoose".
  void RaiseCommands();

 private:
  friend class MainViewModel;
  MainViewModel* model_;
  AccountPtr account_;
  bool chosen_ = false;
  AsyncCommand choose_;
  AsyncCommand edit_;
  AsyncCommand delete_;
};

// One entry of the server and world chooser.
class ChooserEntry : public Observable {
 public:
  ChooserEntry(MainViewModel& model, const GameServer* server, std::optional<updater::World> world,
               bool first_of_server);

  const GameServer& Server() const { return *server_; }
  const std::optional<updater::World>& World() const { return world_; }
  std::string Name() const { return world_ ? world_->name : server_->DisplayName(); }
  std::string GroupName() const { return server_->DisplayName(); }
  bool HeaderVisible() const;
  bool Chosen() const { return chosen_; }
  std::string ChosenLabel() const;
  AsyncCommand& ChooseCommand() { return choose_; }

 private:
  friend class MainViewModel;
  MainViewModel* model_;
  const GameServer* server_;
  std::optional<updater::World> world_;
  bool first_of_server_;
  bool chosen_ = false;
  AsyncCommand choose_;
};

class MainViewModel : public Observable {
 public:
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  using DelayFunction = std::function<Task<void>(Duration, CancelToken)>;

  static constexpr Duration kHeadPoll = std::chrono::minutes(5);
  static constexpr Duration kOpeningSlack = std::chrono::milliseconds(100);
  static constexpr std::size_t kMaxNotices = 20;
  static constexpr std::size_t kNoticeLength = 600;
  static constexpr std::string_view kTitle = "Telvora";
  // The empty text in every language: a cleared slot.
  static const Sentence& NoSentence();

  // The one TPM question the game start may ask through the window. AskAsync blocks the
  // calling worker until the player answers on the UI thread.
  class TpmScreen final : public game::ITpmConsent {
   public:
    TpmScreen(MainViewModel& model, Dispatcher* dispatcher);
    bool AskAsync(CancelToken cancel) override;
    // The question as a task: shown on the UI thread, answered there.
    Task<bool> Ask(CancelToken cancel);

   private:
    MainViewModel* model_;
    Dispatcher* dispatcher_;
  };

  // `timers` (the injectable clock) and everything passed by reference must outlive the object.
  // The constructing thread's dispatcher becomes the object's UI thread. `ui_culture` names the
  // UI culture ("pt-PT") that picks the language while none is saved. Throws ArgumentException
  // for an empty server list.
  MainViewModel(std::shared_ptr<IUpdateRunner> updates, std::shared_ptr<game::IGameStarter> starter,
                std::shared_ptr<IHeadWatcher> heads, gate::AccountStore& account_store,
                LauncherSettings& settings, LauncherLog& log, std::vector<GameServer> servers,
                TimerService& timers, std::string_view ui_culture);
  ~MainViewModel() override;
  MainViewModel(const MainViewModel&) = delete;
  MainViewModel& operator=(const MainViewModel&) = delete;

  // Replaceable collaborators (each has a working default).
  std::shared_ptr<acl::IFolderAcl> FolderAcl;
  std::shared_ptr<ISelfUpdateService> SelfUpdates;  // none until the composition root sets it
  std::shared_ptr<game::IGameBranding> Branding;
  std::shared_ptr<game::IDiscordPresence> Presence;
  std::function<void()> FirstGoodCheck;
  IWindowHost* Window = nullptr;
  std::function<game::WindowHandle()> WindowHandle;
  std::function<bool(const std::string& link)> OpenLink;
  std::function<UtcTime()> Clock;
  DelayFunction PollDelay;
  DelayFunction OpeningDelay;
  // The running launcher's version, as the composition root reads it.
  std::int64_t RunningVersion = 0;

  // ---- State ----
  LauncherPhase Phase() const { return phase_; }
  void SetPhase(LauncherPhase phase);
  bool IsBusy() const;
  bool IsGameActive() const;
  const Texts& T() const { return *texts_; }
  CancelSource& Cancellation() { return cancellation_; }
  bool ExitWithGame() const { return exit_with_game_; }

  // ---- Core bound members ----
  std::string Title() const { return std::string(kTitle); }
  std::string BrandMark() const;
  bool CanChangeFolder() const { return !IsBusy() && !IsGameActive(); }
  bool CanRetry() const;
  bool IsKilled() const { return phase_ == LauncherPhase::Killed; }
  std::string KillText() const;
  bool NotesVisible() const { return !IsKilled(); }
  bool MaintenanceVisible() const { return head_maintenance_ && !IsKilled(); }
  std::string MaintenanceText() const { return std::string(T().MAINTENANCE); }
  bool WorldMaintenanceVisible() const;
  std::string WorldMaintenanceText() const { return std::string(T().WORLD_MAINTENANCE); }
  std::string Status() const { return status_(T()); }
  std::string ProgressText() const { return progress_text_(T()); }
  std::string Detail() const { return detail_(T()); }
  std::string Warning() const { return warning_(T()); }
  std::string PlayMessage() const { return play_message_(T()); }
  std::string PatchNotes() const { return patch_notes_(T()); }
  std::string FolderProblem() const { return folder_problem_(T()); }
  bool DetailVisible() const { return !Detail().empty(); }
  bool WarningVisible() const { return !Warning().empty(); }
  bool PlayMessageVisible() const { return !PlayMessage().empty(); }
  double ProgressPercent() const;
  std::string ProgressPercentText() const;
  bool BarIndeterminate() const { return IsBusy() && progress_indeterminate_; }
  bool StageVisible() const { return IsBusy() && !ProgressText().empty(); }
  std::string ProgressAmount() const;
  std::string LauncherVersionText() const;
  std::string ClientFolder() const { return settings_->ClientFolder(); }
  const ObservableList<std::string>& Notices() const { return notices_; }
  const std::vector<Sentence>& NoticeSentences() const { return notice_sentences_; }
  bool CanPlay() const;

  // ---- Text slots ----
  void SetStatus(Sentence sentence);
  void SetProgressText(Sentence sentence);
  void SetDetail(Sentence sentence);
  void SetWarning(Sentence sentence);
  void SetPlayMessage(Sentence sentence);
  void SetAccountProblem(Sentence sentence);
  void SetPatchNotes(Sentence sentence);
  void SetFolderProblem(Sentence sentence);
  // The progress bar's value (percent) and whether it is measurable.
  void SetProgress(double percent, bool indeterminate);

  // ---- Groups of change notifications ----
  void RaiseProgress();
  void RaiseScreen();
  void RaiseGameState();

  // ---- Notices ----
  void AddNotice(Sentence sentence);
  void AddNotices(const std::vector<Sentence>& sentences);
  // A text as the notices list shows it: odd characters blanked, at most 600 characters.
  static std::string Clean(std::string_view text);
  // A sentence of `format` with the log file's full path as its one argument.
  Sentence WithLog(texts::TextKey format) const;

  // ---- Commands ----
  AsyncCommand& PlayCommand() { return *play_; }
  AsyncCommand& RetryCommand() { return *retry_; }
  AsyncCommand& FullCheckCommand() { return *full_check_; }
  AsyncCommand& AddAccountCommand() { return *add_account_; }
  AsyncCommand& RemoveAccountCommand() { return *remove_account_; }
  AsyncCommand& OpenAddAccountCommand() { return *open_add_account_; }
  AsyncCommand& SaveEditCommand() { return *save_edit_; }
  AsyncCommand& SaveAccountDialogCommand() { return *save_account_dialog_; }
  AsyncCommand& ConfirmDeleteCommand() { return *confirm_delete_; }
  AsyncCommand& KeepAccountCommand() { return *keep_account_; }
  AsyncCommand& CloseDialogCommand() { return *close_dialog_; }
  AsyncCommand& OpenNotesCommand() { return *open_notes_; }
  AsyncCommand& OpenSettingsCommand() { return *open_settings_; }
  AsyncCommand& ConfirmLanguageCommand() { return *confirm_language_; }
  AsyncCommand& TpmContinueCommand() { return *tpm_continue_; }
  AsyncCommand& TpmBackCommand() { return *tpm_back_; }
  AsyncCommand& OpenWebsiteCommand() { return *open_links_[0]; }
  AsyncCommand& OpenNewsCommand() { return *open_links_[1]; }
  AsyncCommand& OpenFeaturesCommand() { return *open_links_[2]; }
  AsyncCommand& OpenRulesCommand() { return *open_links_[3]; }
  AsyncCommand& OpenSupportCommand() { return *open_links_[4]; }
  AsyncCommand& OpenDiscordCommand() { return *open_links_[5]; }
  // The error handler of every command of the object, its rows and its chooser entries.
  void OnCommandError(std::exception_ptr error);

  // ---- Flows ----
  Task<void> PlayAsync();

  // ---- Update check, pre-install, folder protection and choice, self-update ----
  // The signed head's issued time (Unix seconds) and the uptime when it was noted.
  struct SignedFloor {
    std::int64_t IssuedSeconds = 0;
    Ticks NotedTicks{0};
  };
  // Brings the game folder to the signed release; never throws for a failed updater run. Does
  // nothing while busy or while a game is active.
  Task<void> CheckAsync(updater::CheckMode mode, bool pre_install);
  // The updater's reports, on the UI thread; ignored unless a check runs.
  void OnProgress(const updater::UpdateProgress& report);
  void SetAmount(const updater::UpdateProgress& report);
  // Notes a verified head's issued time as the clock floor (none: keeps the floor).
  void NoteHead(const std::optional<updater::Head>& head);
  // No head known: patch notes unavailable, no maintenance.
  void ForgetHead();
  // The monotonic time since an arbitrary start, from the injectable clock.
  Ticks Uptime() const;
  std::shared_ptr<const SignedFloor> Floor() const { return floor_.load(); }
  // The head the next pre-install stages from (the last check's or the head poll's).
  const std::optional<updater::Head>& PreInstallHead() const { return pre_install_head_; }
  void SetPreInstallHead(std::optional<updater::Head> head) { pre_install_head_ = std::move(head); }
  // The manifest of the release the last check installed; none until one did.
  const std::optional<updater::Manifest>& LastManifest() const { return last_manifest_; }
  void StartPreInstall(const std::string& folder);
  Task<void> PreInstallAsync(std::string folder, updater::Head head,
                             std::shared_ptr<CancelSource> source);
  Task<void> StopPreInstallAsync();
  // A running pre-install's task (empty when none runs).
  const Task<void>& PreInstallTask() const { return pre_install_task_; }
  // False when the check must stop (the folder belongs to another account).
  Task<bool> ProtectFolderAsync(std::string folder, std::optional<updater::Manifest> manifest);
  // The player's choice of game folder; false when refused.
  Task<bool> SetClientFolderAsync(std::string folder);
  Task<void> CheckSelfUpdateAsync(std::shared_ptr<ISelfUpdateService> service);
  // The background self-update check (empty until one started).
  const Task<void>& SelfUpdateCheck() const { return self_update_check_; }
  // The system's temporary folder, which may hold no game folder.
  std::string TempFolder;
  // Where blocking work (folder protection, the self-update check) runs; the object's own pool
  // unless replaced.
  ThreadPool* Pool = nullptr;

  // ---- Accounts and dialogs ----
  LauncherDialog Dialog() const { return dialog_; }
  const AccountPtr& DialogAccount() const { return dialog_account_; }
  const AccountPtr& SelectedAccount() const { return selected_account_; }
  void SetSelectedAccount(AccountPtr account);
  const ObservableList<AccountPtr>& Accounts() const { return accounts_; }
  const ObservableList<std::shared_ptr<AccountRow>>& AccountRows() const { return account_rows_; }
  const std::string& NewAccountName() const { return new_account_name_; }
  const std::string& NewAccountPassword() const { return new_account_password_; }
  const std::string& NewAccountAlias() const { return new_account_alias_; }
  void SetNewAccountName(std::string value);
  void SetNewAccountPassword(std::string value);
  void SetNewAccountAlias(std::string value);
  std::string AccountProblem() const { return account_problem_(T()); }
  bool HasAccountProblem() const { return !AccountProblem().empty(); }
  std::string AccountsCount() const;
  bool AccountsEmpty() const { return accounts_.empty(); }
  bool DialogVisible() const { return dialog_ != LauncherDialog::None; }
  bool AccountDialogVisible() const;
  bool EditingAccount() const { return dialog_ == LauncherDialog::EditAccount; }
  bool DeleteDialogVisible() const { return dialog_ == LauncherDialog::DeleteAccount; }
  bool NotesDialogVisible() const { return dialog_ == LauncherDialog::Notes; }
  bool SettingsDialogVisible() const { return dialog_ == LauncherDialog::Settings; }
  std::string AccountDialogTitle() const;
  std::string AccountDialogSub() const;
  std::string AccountPasswordLabel() const;
  std::string AccountPasswordHint() const;
  std::string AccountLoginHint() const;
  std::string DeleteTitle() const;
  bool TpmSetupVisible() const { return pending_tpm_ != nullptr; }
  bool MainVisible() const { return !language_picker_visible_ && !TpmSetupVisible(); }
  TpmScreen& Tpm() { return tpm_screen_; }

  Task<void> OpenDialogAsync(LauncherDialog dialog, AccountPtr account);
  void SetDialog(LauncherDialog dialog, AccountPtr account);
  Task<void> AddAccountAsync();
  Task<void> EditAccountAsync();
  Task<void> DeleteAccountAsync(AccountPtr account);
  Task<void> RemoveAccountAsync();
  Task<void> OpenLinkAsync(LauncherLink link);

  // ---- Language ----
  std::vector<const Texts*> Languages() const;
  const Texts* SelectedLanguage() const { return texts_; }
  void SetSelectedLanguage(const Texts* language);
  void Show(const Texts& language);
  Task<void> ConfirmLanguageAsync();
  void SaveLanguage();
  std::string LanguageCode() const;
  bool LanguagePickerVisible() const { return language_picker_visible_; }

  // ---- Server and world chooser ----
  const std::vector<GameServer>& Servers() const { return servers_; }
  const GameServer& SelectedServer() const { return *selected_server_; }
  const std::optional<updater::World>& SelectedWorld() const { return selected_world_; }
  void SetSelectedWorld(const updater::World& world);
  const std::optional<updater::WorldList>& Worlds() const { return worlds_; }
  const ObservableList<updater::World>& WorldItems() const { return world_items_; }
  const ObservableList<std::shared_ptr<ChooserEntry>>& ChooserEntries() const {
    return chooser_entries_;
  }
  bool CanChooseWorld() const { return !IsGameActive() && !IsBusy(); }
  bool CanChoose() const { return CanChangeFolder() && CanChooseWorld(); }
  bool ChooserGrouped() const { return servers_.size() > 1; }
  std::shared_ptr<ChooserEntry> ChosenEntry() const;
  std::string ChooserText() const;
  bool ChosenWorldDown() const;
  Task<bool> SetServerAsync(const GameServer* server);
  Task<bool> ChooseAsync(std::shared_ptr<ChooserEntry> entry);
  void RefreshChooser();
  void SetWorlds(std::optional<updater::WorldList> worlds);

  // ---- Head, release and opening times ----
  const std::optional<updater::Head>& CurrentHead() const { return current_head_; }
  bool HeadMaintenance() const { return head_maintenance_; }
  void SetCurrentHead(std::optional<updater::Head> head);
  void SetMaintenance(bool maintenance);
  const std::optional<updater::SignedRelease>& InstalledRelease() const {
    return installed_release_;
  }
  void SetInstalledRelease(std::optional<updater::SignedRelease> release);
  // The later of the clock and the signed clock floor (Unix milliseconds, none: no floor).
  UtcTime Now() const;
  // The service's opening and launch instants; none: open.
  void SetOpeningTimes(std::optional<UtcTime> opening, std::optional<UtcTime> launch);
  kova::core::Opening OpeningState() const;
  kova::core::Pill PillState() const;
  std::string HeroTitle() const;
  std::string HeroEyebrow() const;
  std::string HeroLine() const;
  std::string PillText() const;
  bool PillVisible() const { return !PillText().empty(); }
  bool PillGood() const;
  std::string PlayAs() const;
  void RaiseOpening();
  void ScheduleOpening();
  // The wait before the opening texts change next; none when nothing will change.
  std::optional<Duration> NextOpeningWait() const;
  const Task<void>& OpeningWait() const { return opening_wait_; }

  // Play and game watch.
  std::shared_ptr<IPlayerFileGuard> PlayerFiles = std::make_shared<PlayerFileGuardStep>();
  const std::shared_ptr<game::IRunningGame>& RunningGame() const { return running_game_; }
  // Holds or releases the running game and raises the game-state group.
  void SetRunningGame(std::shared_ptr<game::IRunningGame> game);
  // The watch of the running game (empty before the first start).
  const Task<void>& WatchTask() const { return watch_task_; }
  const Task<void>& NoticeTask() const { return notice_task_; }
  const Task<void>& BrandingTask() const { return branding_task_; }
  const Task<void>& PresenceTask() const { return presence_task_; }
  const std::string& PresenceName() const { return presence_name_; }
  UtcTime GameStarted() const { return game_started_; }
  bool NoticeShown() const { return notice_shown_; }
  // The window closes: every flow stops and a held game is let go.
  void Close();
  // At exit: waits up to `timeout` (on the injectable clock) for the background self-update.
  void WaitForSelfUpdate(Duration timeout);

 private:
  friend class AccountRow;
  friend class ChooserEntry;
  friend class TpmScreen;
  struct TpmQuestion;

  std::unique_ptr<AsyncCommand> MakeCommand(AsyncCommand::Work work, AsyncCommand::CanRun can);
  void SetText(Sentence& slot, Sentence sentence);
  void RaiseAll(std::initializer_list<std::string_view> names);
  void RaiseDialogCommands();
  void MarkChosenRow();
  std::shared_ptr<AccountRow> RowOf(const AccountPtr& account) const;
  std::shared_ptr<ChooserEntry> EntryOf(const ChooserEntry* entry) const;
  bool Listed(const AccountPtr& account) const;
  void SaveAccounts(const std::vector<AccountPtr>& accounts);
  // Logs "<prefix><exception type name>: <message>" under `category`.
  void LogFailure(std::string_view category, std::exception_ptr error,
                  std::string_view prefix = "");
  // Inside a catch: logs the failure and shows `problem` in the account dialog.
  void AccountFailed(std::string_view category, texts::TextKey problem);
  void ClearAccountInputs();
  void SetWorld(std::optional<updater::World> world);
  void ShowTpmScreen(std::shared_ptr<TpmQuestion> question, CancelToken cancel);
  void EndTpmScreen(std::shared_ptr<TpmQuestion> question, bool answer);
  Task<void> WaitForOpeningAsync(std::int64_t generation, Duration wait);
  // The check's steps.
  std::optional<UtcTime> FloorInstant(const SignedFloor* floor) const;
  bool LauncherFolderUsable(const std::string& folder);
  void Apply(const updater::UpdateResult& result, const std::string& folder);
  void Fail(std::exception_ptr error, int quarantined, const std::string& folder);
  void AddQuarantineNotice(std::size_t count, const std::string& quarantine_folder);

  std::shared_ptr<IUpdateRunner> updates_;
  std::shared_ptr<game::IGameStarter> starter_;
  std::shared_ptr<IHeadWatcher> heads_;
  gate::AccountStore* account_store_;
  LauncherSettings* settings_;
  LauncherLog* log_;
  std::vector<GameServer> servers_;
  TimerService* timers_;
  Dispatcher* dispatcher_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  CancelSource cancellation_;
  LauncherPhase phase_ = LauncherPhase::Starting;
  const Texts* texts_;
  bool language_picker_visible_ = false;
  Sentence status_, progress_text_, detail_, warning_, play_message_, patch_notes_,
      account_problem_, folder_problem_, amount_;
  double progress_value_ = 0;
  bool progress_indeterminate_ = true;
  bool exit_with_game_ = false;
  std::vector<Sentence> notice_sentences_;
  ObservableList<std::string> notices_;

  LauncherDialog dialog_ = LauncherDialog::None;
  AccountPtr dialog_account_;
  AccountPtr selected_account_;
  std::string new_account_name_, new_account_password_, new_account_alias_;
  ObservableList<AccountPtr> accounts_;
  ObservableList<std::shared_ptr<AccountRow>> account_rows_;
  std::shared_ptr<TpmQuestion> pending_tpm_;
  TpmScreen tpm_screen_;

  const GameServer* selected_server_ = nullptr;
  std::optional<updater::WorldList> worlds_;
  ObservableList<updater::World> world_items_;
  std::optional<updater::World> selected_world_;
  ObservableList<std::shared_ptr<ChooserEntry>> chooser_entries_;
  bool chooser_built_ = false;

  std::optional<updater::Head> current_head_;
  bool head_maintenance_ = false;
  std::optional<updater::SignedRelease> installed_release_;
  std::shared_ptr<game::IRunningGame> running_game_;
  std::atomic<std::shared_ptr<const SignedFloor>> floor_;  // null: no verified head yet
  std::optional<updater::Head> pre_install_head_;
  std::optional<updater::Manifest> last_manifest_;
  Task<void> pre_install_task_;
  std::shared_ptr<CancelSource> pre_install_source_;
  std::set<std::string> unprotectable_shown_;
  bool checking_all_ = false;
  double running_percent_ = 0;
  std::int32_t download_files_ = 0;
  std::int64_t download_bytes_ = 0;
  updater::UpdateStage amount_stage_ = updater::UpdateStage::Local;
  std::int32_t amount_files_ = 0;
  std::int64_t amount_bytes_ = 0;
  bool self_update_started_ = false;
  Task<void> self_update_check_;
  Task<updater::SelfUpdateCheck> self_update_task_;
  // Set on the worker when the background self-update check returns, so that the exit's wait
  // (on the UI thread, which cannot resume the task meanwhile) sees it finish.
  std::shared_ptr<Signal<bool>> self_update_done_;
  std::unique_ptr<ThreadPool> own_pool_;
  std::optional<UtcTime> opening_instant_, launch_instant_;
  std::atomic<std::int64_t> opening_generation_{0};
  Task<void> opening_wait_;

  std::unique_ptr<AsyncCommand> play_, retry_, full_check_, add_account_, remove_account_,
      open_add_account_, save_edit_, save_account_dialog_, confirm_delete_, keep_account_,
      close_dialog_, open_notes_, open_settings_, confirm_language_, tpm_continue_, tpm_back_;
  std::unique_ptr<AsyncCommand> open_links_[ChannelLinks::kCount];

  // Play and game watch.
  Task<bool> GuardPlayerFiles(std::string client_folder);
  Task<void> WatchGameAsync(std::shared_ptr<game::IRunningGame> game);
  Task<bool> PollHeadAsync(std::shared_ptr<game::IRunningGame> game, Task<game::RunEnd> ended);
  Task<void> ShowNoticeAsync(std::shared_ptr<game::IRunningGame> game, Task<game::RunEnd> ended);
  void StartBranding(const game::IRunningGame& game);
  // Runs `work` on the workers; a failure is logged under `category` and goes no further.
  Task<void> QuietlyAsync(std::string category, std::function<void()> work);
  // The play flow's workers: the guard, the blocking game start, and the running game's waits,
  // branding and presence, which block for the whole game.
  ThreadPool& GamePool();

  std::unique_ptr<ThreadPool> game_pool_;
  Task<void> watch_task_, notice_task_, branding_task_, presence_task_;
  std::unique_ptr<CancelSource> branding_source_;
  std::string presence_name_;
  UtcTime game_started_{};
  bool notice_shown_ = false;
  bool killed_by_head_ = false;
};

}  // namespace kova::core
