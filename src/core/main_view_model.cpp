/*
 * Implements the main window's state object: the constructor installs replaceable defaults, builds
 * every command, picks the language and loads the saved accounts. After that, changes go through
 * setters that store a value and then raise the names of every bound property that depends on it,
 * often in fixed groups (progress, screen, game state). Text slots hold Sentence values, not
 * strings, and are rendered with the current Texts only when the window reads them. Notices form
 * two parallel lists of at most kMaxNotices entries: the sentences and their cleaned, rendered
 * text.
 */
#include "core/main_view_model.h"

#include <cmath>
#include <utility>

#include "base/errors.h"
#include "base/path_text.h"
#include "base/process_info.h"
#include "base/secret_bytes.h"
#include "base/text.h"
#include "core/outside_browser.h"

namespace kova::core {
namespace {

// Only the bytes 'a' to 'z' change, so bytes of multi-byte UTF-8 characters (all at or above 0x80)
// pass through untouched; kTitle "Telvora" becomes "TELVORA".
std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace

// A value outside the seven enumerators, such as one cast from 7, falls past the switch and yields
// "?".
std::string_view NameOf(LauncherPhase phase) {
  switch (phase) {
    case LauncherPhase::Starting:
      return "Starting";
    case LauncherPhase::Busy:
      return "Busy";
    case LauncherPhase::Ready:
      return "Ready";
    case LauncherPhase::Killed:
      return "Killed";
    case LauncherPhase::Failed:
      return "Failed";
    case LauncherPhase::Launching:
      return "Launching";
    case LauncherPhase::Playing:
      return "Playing";
  }
  return "?";
}

// A function-local static, built once on first use; callers compare or assign against this one
// shared empty sentence.
const Sentence& MainViewModel::NoSentence() {
  static const Sentence none;
  return none;
}

MainViewModel::MainViewModel(std::shared_ptr<IUpdateRunner> updates,
                             std::shared_ptr<game::IGameStarter> starter,
                             std::shared_ptr<IHeadWatcher> heads, gate::AccountStore& account_store,
                             LauncherSettings& settings, LauncherLog& log,
                             std::vector<GameServer> servers, TimerService& timers,
                             std::string_view ui_culture)
    : updates_(std::move(updates)),
      starter_(std::move(starter)),
      heads_(std::move(heads)),
      account_store_(&account_store),
      settings_(&settings),
      log_(&log),
      servers_(std::move(servers)),
      timers_(&timers),
      dispatcher_(Dispatcher::Current()),
      texts_(&Texts::English()),
      tpm_screen_(*this, Dispatcher::Current()) {
  // Working defaults for the public collaborators; a caller may replace any of them after
  // construction.
  FolderAcl = std::make_shared<acl::NoFolderAcl>();
  Branding = std::make_shared<game::NoGameBranding>();
  Presence = std::make_shared<game::NoDiscordPresence>();
  WindowHandle = [] { return game::WindowHandle{0}; };
  OpenLink = [](const std::string& link) { return OutsideBrowser::Open(link); };
  // Keeps a pointer to the TimerService's clock, which is why `timers` must outlive the object.
  Clock = [clock = &timers.GetClock()] { return clock->UtcNow(); };
  PollDelay = [timers = timers_](Duration wait, CancelToken token) {
    return Delay(*timers, wait, std::move(token));
  };
  // Both delays start as the same timer-based wait, so a test can replace one without the other.
  OpeningDelay = PollDelay;
  TempFolder = Utf8Of(process::TempFolder());
  // Pool points into own_pool_; replacing Pool leaves the two-thread pool alive until destruction.
  own_pool_ = std::make_unique<ThreadPool>(2);
  Pool = own_pool_.get();
  patch_notes_ = Sentence::Of(&Texts::PATCH_NOTES_UNAVAILABLE);

  // The empty check comes before Choose, so Choose is never handed an empty list.
  if (servers_.empty()) throw ArgumentException("a channel offers at least one server (servers)");
  // A pointer into servers_, which stays valid only while that vector is not resized.
  selected_server_ = &GameServer::Choose(servers_, settings_->Server());

  play_ = MakeCommand([this] { return PlayAsync(); }, [this] { return CanPlay(); });
  retry_ = MakeCommand([this] { return CheckAsync(updater::CheckMode::Simple, true); },
                       [this] { return !IsBusy() && !IsGameActive(); });
  full_check_ = MakeCommand([this] { return CheckAsync(updater::CheckMode::Full, true); },
                            [this] { return !IsBusy() && !IsGameActive() && !IsKilled(); });
  add_account_ = MakeCommand([this] { return AddAccountAsync(); }, nullptr);
  remove_account_ = MakeCommand([this] { return RemoveAccountAsync(); },
                                [this] { return selected_account_ != nullptr; });
  open_add_account_ =
      MakeCommand([this] { return OpenDialogAsync(LauncherDialog::AddAccount, nullptr); }, nullptr);
  save_edit_ =
      MakeCommand([this] { return EditAccountAsync(); }, [this] { return EditingAccount(); });
  save_account_dialog_ =
      MakeCommand([this] { return EditingAccount() ? EditAccountAsync() : AddAccountAsync(); },
                  [this] { return AccountDialogVisible(); });
  confirm_delete_ = MakeCommand([this] { return DeleteAccountAsync(dialog_account_); },
                                [this] { return DeleteDialogVisible(); });
  keep_account_ = MakeCommand([this] { return OpenDialogAsync(LauncherDialog::None, nullptr); },
                              [this] { return DeleteDialogVisible(); });
  close_dialog_ = MakeCommand([this] { return OpenDialogAsync(LauncherDialog::None, nullptr); },
                              [this] { return DialogVisible(); });
  open_notes_ = MakeCommand([this] { return OpenDialogAsync(LauncherDialog::Notes, nullptr); },
                            [this] { return !IsKilled(); });
  open_settings_ =
      MakeCommand([this] { return OpenDialogAsync(LauncherDialog::Settings, nullptr); }, nullptr);
  confirm_language_ = MakeCommand([this] { return ConfirmLanguageAsync(); },
                                  [this] { return language_picker_visible_; });
  // The pending_tpm_ check makes a second click, or a click after the question ended, a no-op.
  tpm_continue_ = MakeCommand(
      [this] {
        if (pending_tpm_) EndTpmScreen(pending_tpm_, true);
        return CompletedTask();
      },
      [this] { return TpmSetupVisible(); });
  tpm_back_ = MakeCommand(
      [this] {
        if (pending_tpm_) EndTpmScreen(pending_tpm_, false);
        return CompletedTask();
      },
      [this] { return TpmSetupVisible(); });
  // The loop index doubles as the LauncherLink value, so the enum's order must match open_links_
  // and the six names in OpenLinkAsync.
  for (std::size_t i = 0; i < ChannelLinks::kCount; ++i) {
    const auto link = static_cast<LauncherLink>(i);
    open_links_[i] = MakeCommand([this, link] { return OpenLinkAsync(link); }, nullptr);
  }
  chooser_built_ = true;

  // With no saved language the picker is shown and the UI culture chooses the texts meanwhile.
  language_picker_visible_ = settings_->Language() == nullptr;
  texts_ = language_picker_visible_ ? &Texts::FromCulture(ui_culture) : settings_->Language();

  std::vector<Sentence> problems;
  // Each loaded account gets one shared_ptr, used by both accounts_ and its AccountRow, so both
  // lists see the same object.
  for (gate::Account& account : account_store_->Load(problems)) {
    auto shared = std::make_shared<gate::Account>(std::move(account));
    accounts_.Add(shared);
    account_rows_.Add(std::make_shared<AccountRow>(*this, shared));
  }
  const std::optional<std::string>& saved = settings_->Account();
  for (const AccountPtr& account : accounts_) {
    // The first account whose name matches the saved one, ignoring ASCII case, is chosen; with
    // "Kay" saved, "kay" matches.
    if (saved && text::EqualsIgnoreAsciiCase(account->Name(), *saved)) {
      selected_account_ = account;
      break;
    }
  }
  // Without a saved or matching name, the first account in the list is chosen.
  if (!selected_account_ && !accounts_.empty()) selected_account_ = accounts_[0];
  MarkChosenRow();
  RefreshChooser();
  // Load problems become notices only after texts_ is set, so they render in the chosen language.
  for (Sentence& problem : problems) AddNotice(std::move(problem));
}

// alive_ is cleared first so that a continuation still holding the shared flag can tell the object
// is gone; then flows are cancelled, a waiting TPM question is answered no, and the typed password
// is wiped.
MainViewModel::~MainViewModel() {
  *alive_ = false;
  cancellation_.Cancel();
  if (pending_tpm_) EndTpmScreen(pending_tpm_, false);
  SecureWipe(new_account_password_);
}

std::unique_ptr<AsyncCommand> MainViewModel::MakeCommand(AsyncCommand::Work work,
                                                         AsyncCommand::CanRun can) {
  // Every command built here reports its failures to OnCommandError.
  return std::make_unique<AsyncCommand>(
      std::move(work), std::move(can),
      [this](std::exception_ptr error) { OnCommandError(std::move(error)); });
}

void MainViewModel::RaiseAll(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) Raise(name);
}

// ---- Phase and derived members ----

bool MainViewModel::IsBusy() const {
  // Starting counts as busy, so commands that need an idle launcher stay disabled until the first
  // check settles.
  return phase_ == LauncherPhase::Starting || phase_ == LauncherPhase::Busy;
}

bool MainViewModel::IsGameActive() const {
  // A held running game keeps this true even after the phase has moved on.
  return phase_ == LauncherPhase::Launching || phase_ == LauncherPhase::Playing ||
         running_game_ != nullptr;
}

void MainViewModel::SetPhase(LauncherPhase phase) {
  // When Set reports no change, nothing is raised.
  if (!Set(phase_, phase, "Phase")) return;
  RaiseAll({"IsBusy", "CanPlay", "IsKilled", "KillText", "NotesVisible", "MaintenanceVisible",
            "WorldMaintenanceVisible", "CanRetry"});
  RaiseGameState();
  // The notes dialog is closed on a kill because NotesVisible becomes false then.
  if (phase == LauncherPhase::Killed && dialog_ == LauncherDialog::Notes) {
    SetDialog(LauncherDialog::None, nullptr);
  }
  open_notes_->RaiseCanExecuteChanged();
  RaiseScreen();
}

std::string MainViewModel::BrandMark() const { return AsciiUpper(kTitle); }

bool MainViewModel::CanRetry() const {
  return phase_ == LauncherPhase::Failed || phase_ == LauncherPhase::Killed;
}

std::string MainViewModel::KillText() const {
  return IsKilled() ? std::string(T().KILLED) : std::string();
}

bool MainViewModel::WorldMaintenanceVisible() const {
  return ChosenWorldDown() && !head_maintenance_ && !IsKilled();
}

double MainViewModel::ProgressPercent() const {
  // Busy shows the stored value, or 0 while indeterminate; afterwards the bar is full only when
  // Ready, so Failed or Killed read 0.
  if (IsBusy()) return progress_indeterminate_ ? 0.0 : progress_value_;
  return phase_ == LauncherPhase::Ready ? 100.0 : 0.0;
}

std::string MainViewModel::ProgressPercentText() const {
  // An indeterminate bar shows no number at all.
  if (IsBusy() && progress_indeterminate_) return "";
  double percent = ProgressPercent();
  if (std::isnan(percent) || percent < 0) percent = 0;
  // The value is floored, not rounded: 42.7 gives "42%", and NaN or a negative value gives "0%".
  return std::to_string(static_cast<long long>(std::floor(percent))) + "%";
}

std::string MainViewModel::ProgressAmount() const {
  if (IsBusy()) return amount_(T());
  // The release number appears only when Ready and a release is known; other idle phases show
  // nothing.
  if (phase_ == LauncherPhase::Ready && installed_release_) {
    return Sentence::Format(&Texts::RELEASE_NUMBER, installed_release_->manifest.Version())(T());
  }
  return "";
}

std::string MainViewModel::LauncherVersionText() const {
  return Sentence::Format(&Texts::LAUNCHER_VERSION, RunningVersion)(T());
}

bool MainViewModel::CanPlay() const {
  // Play needs an open chosen world, a chosen account, an opening state other than NotYet, the
  // Ready phase and no head maintenance, all at once.
  return !ChosenWorldDown() && selected_account_ != nullptr && OpeningState() != Opening::NotYet &&
         phase_ == LauncherPhase::Ready && !head_maintenance_;
}

// ---- Text slots ----

void MainViewModel::SetStatus(Sentence sentence) {
  // Status and progress text feed the progress group, so that group is raised too.
  status_ = std::move(sentence);
  Raise("Status");
  RaiseProgress();
}

void MainViewModel::SetProgressText(Sentence sentence) {
  progress_text_ = std::move(sentence);
  Raise("ProgressText");
  RaiseProgress();
}

void MainViewModel::SetDetail(Sentence sentence) {
  detail_ = std::move(sentence);
  RaiseAll({"Detail", "DetailVisible"});
}

void MainViewModel::SetWarning(Sentence sentence) {
  warning_ = std::move(sentence);
  RaiseAll({"Warning", "WarningVisible"});
}

void MainViewModel::SetPlayMessage(Sentence sentence) {
  play_message_ = std::move(sentence);
  RaiseAll({"PlayMessage", "PlayMessageVisible"});
}

void MainViewModel::SetAccountProblem(Sentence sentence) {
  account_problem_ = std::move(sentence);
  RaiseAll({"AccountProblem", "HasAccountProblem"});
}

void MainViewModel::SetPatchNotes(Sentence sentence) {
  patch_notes_ = std::move(sentence);
  Raise("PatchNotes");
}

void MainViewModel::SetFolderProblem(Sentence sentence) {
  folder_problem_ = std::move(sentence);
  Raise("FolderProblem");
}

void MainViewModel::SetProgress(double percent, bool indeterminate) {
  bool changed = Set(progress_value_, percent, "ProgressValue");
  // Set is called first in the expression so it always runs; otherwise a change to the value would
  // skip storing the indeterminate flag.
  changed = Set(progress_indeterminate_, indeterminate, "ProgressIndeterminate") || changed;
  if (changed) RaiseProgress();
}

// ---- Groups ----

void MainViewModel::RaiseProgress() {
  // The same names are raised from RaiseScreen, so a screen refresh also refreshes the bar.
  RaiseAll({"ProgressPercent", "ProgressPercentText", "ProgressAmount", "StageVisible",
            "BarIndeterminate"});
}

void MainViewModel::RaiseScreen() {
  RaiseAll({"PlayAs",
            "HeroTitle",
            "HeroEyebrow",
            "HeroLine",
            "Pill",
            "PillText",
            "PillGood",
            "AccountsCount",
            "AccountsEmpty",
            "AccountDialogTitle",
            "AccountDialogSub",
            "AccountPasswordLabel",
            "AccountPasswordHint",
            "AccountLoginHint",
            "DeleteTitle",
            "ChooserText",
            "ChooserGrouped",
            "CanChoose",
            "LauncherVersionText",
            "PillVisible",
            "LanguageCode"});
  RaiseProgress();
}

void MainViewModel::RaiseGameState() {
  RaiseAll({"IsGameActive", "CanChangeFolder", "CanChooseWorld", "CanChoose"});
  // Each command's enabled state depends on phase or game state, so all are asked to re-evaluate,
  // including those of every account row and chooser entry.
  play_->RaiseCanExecuteChanged();
  retry_->RaiseCanExecuteChanged();
  full_check_->RaiseCanExecuteChanged();
  for (const auto& entry : chooser_entries_) entry->choose_.RaiseCanExecuteChanged();
  for (const auto& row : account_rows_) row->RaiseCommands();
}

// ---- Notices ----

void MainViewModel::AddNotice(Sentence sentence) {
  // At the cap the oldest entry leaves both lists together, which keeps index i of the sentences
  // matching index i of the shown text.
  if (notice_sentences_.size() >= kMaxNotices) {
    notice_sentences_.erase(notice_sentences_.begin());
    notices_.RemoveAt(0);
  }
  // The text is rendered in the current language at the moment it is added.
  std::string shown = Clean(sentence(T()));
  notice_sentences_.push_back(std::move(sentence));
  notices_.Add(std::move(shown));
}

void MainViewModel::AddNotices(const std::vector<Sentence>& sentences) {
  for (const Sentence& sentence : sentences) AddNotice(sentence);
}

std::string MainViewModel::Clean(std::string_view text) {
  const std::u16string units = text::Utf8ToUtf16(text);
  std::u16string shown;
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Counted in UTF-16 units: a 601-unit text keeps 600 units plus an ellipsis, and exactly 600
    // units ends the loop without one.
    if (i == kNoticeLength) {
      shown += u'\u2026';
      break;
    }
    // Characters LauncherLog::IsOdd flags become spaces, which keeps the length unchanged.
    shown += LauncherLog::IsOdd(units[i]) ? u' ' : units[i];
  }
  return text::Utf16ToUtf8(shown);
}

Sentence MainViewModel::WithLog(texts::TextKey format) const {
  return Sentence::Format(format, log_->Path());
}

// ---- Commands ----

void MainViewModel::OnCommandError(std::exception_ptr error) {
  // The full exception goes only to the log; the player sees a general notice that names the log's
  // path.
  LogFailure("command failed", error);
  AddNotice(WithLog(&Texts::UNEXPECTED));
}

void MainViewModel::LogFailure(std::string_view category, std::exception_ptr error,
                               std::string_view prefix) {
  std::string line(prefix);
  try {
    // Rethrowing is how the stored exception's type is recovered; anything not derived from
    // std::exception gets a fixed text.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    line += DescribeException(e);
  } catch (...) {
    line += "Exception: an unknown failure";
  }
  log_->Write(category, line);
}

Task<void> MainViewModel::OpenLinkAsync(LauncherLink link) {
  static constexpr std::string_view kNames[] = {"Website", "News",    "Features",
                                                "Rules",   "Support", "Discord"};
  const std::string address = TestConfig::Links(T()).Of(link);
  // An empty OpenLink counts as not opened rather than failing the command.
  const bool opened = OpenLink && OpenLink(address);
  log_->Write("link", std::string(kNames[static_cast<int>(link)]) +
                          (opened ? ": opened in the player's browser" : ": not opened"));
  // The work is finished synchronously, so the command completes at once.
  return CompletedTask();
}

// ---- Head and release ----

void MainViewModel::SetCurrentHead(std::optional<updater::Head> head) {
  // Unlike SetMaintenance, this always raises, even when the head is unchanged.
  current_head_ = std::move(head);
  RaiseAll({"WorldMaintenanceVisible", "CanPlay"});
  play_->RaiseCanExecuteChanged();
  RaiseScreen();
}

void MainViewModel::SetMaintenance(bool maintenance) {
  if (!Set(head_maintenance_, maintenance, "HeadMaintenance")) return;
  RaiseAll({"MaintenanceVisible", "WorldMaintenanceVisible", "CanPlay"});
  play_->RaiseCanExecuteChanged();
  RaiseScreen();
}

void MainViewModel::SetInstalledRelease(std::optional<updater::SignedRelease> release) {
  installed_release_ = std::move(release);
  // Only the progress group shows the release number, so nothing else needs raising.
  RaiseProgress();
}

}  // namespace kova::core
