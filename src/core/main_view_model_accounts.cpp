// The saved accounts, the dialogs and the one-time TPM question of the main view model.
#include <atomic>
#include <future>
#include <utility>

#include "base/secret_bytes.h"
#include "core/main_view_model.h"
#include "core/web_link.h"

namespace kova::core {

// ---- Rows ----

AccountRow::AccountRow(MainViewModel& model, AccountPtr account)
    : model_(&model),
      account_(std::move(account)),
      choose_(
          [this] {
            // Choosing goes through the model, so the selection, every row's chosen flag, the play
            // command and the saved setting all change in one place; the row never sets its own
            // chosen_ here.
            model_->SetSelectedAccount(account_);
            return CompletedTask();
          },
          [this] { return CanChoose(); },
          [this](std::exception_ptr error) { model_->OnCommandError(std::move(error)); }),
      edit_([this] { return model_->OpenDialogAsync(LauncherDialog::EditAccount, account_); },
            [this] { return CanChoose(); },
            [this](std::exception_ptr error) { model_->OnCommandError(std::move(error)); }),
      delete_([this] { return model_->OpenDialogAsync(LauncherDialog::DeleteAccount, account_); },
              [this] { return CanChoose(); },
              [this](std::exception_ptr error) { model_->OnCommandError(std::move(error)); }) {}

// Only a change from false to true chooses. Setting false, or true on the row already chosen, does
// nothing, so a two-way binding that clears the old row's flag cannot unselect anything.
void AccountRow::SetChosen(bool chosen) {
  if (chosen && !chosen_) choose_.Execute();
}

// All three row commands share this guard, so while a game is active no row can be chosen, edited
// or deleted.
bool AccountRow::CanChoose() const { return !model_->IsGameActive(); }

// Shown() is passed as an argument, not joined into the template, so an alias like "{0} main"
// stays literal: "Edit {0} main".
std::string AccountRow::EditLabel() const {
  return Sentence::Format(&Texts::EDIT_LABEL, Shown())(model_->T());
}

std::string AccountRow::DeleteLabel() const {
  return Sentence::Format(&Texts::DELETE_LABEL, Shown())(model_->T());
}

// An edit changes the account object in place and the pointer stays the same, so bound views learn
// of the new text only through these notices.
void AccountRow::Refresh() {
  Raise("Shown");
  Raise("EditLabel");
  Raise("DeleteLabel");
}

// Each command asks CanChoose again, which depends on the model's game state and not on the row
// itself.
void AccountRow::RaiseCommands() {
  choose_.RaiseCanExecuteChanged();
  edit_.RaiseCanExecuteChanged();
  delete_.RaiseCanExecuteChanged();
  Raise("CanChoose");
}

// ---- Account members ----

std::string MainViewModel::AccountsCount() const {
  // With no accounts the text is empty rather than a sentence about zero accounts.
  if (accounts_.empty()) return "";
  return Sentence::Format(&Texts::ACCOUNTS_COUNT, accounts_.size())(T());
}

// Add and edit share one dialog, and EditingAccount switches its title, labels and hints.
bool MainViewModel::AccountDialogVisible() const {
  return dialog_ == LauncherDialog::AddAccount || dialog_ == LauncherDialog::EditAccount;
}

std::string MainViewModel::AccountDialogTitle() const {
  return std::string(EditingAccount() ? T().EDIT_ACCOUNT : T().ADD_ACCOUNT);
}

std::string MainViewModel::AccountDialogSub() const {
  std::string host;
  // If the website link does not parse, host stays empty and the sentence is still formatted with
  // it.
  if (auto link = WebLink::Parse(TestConfig::Links(T()).Of(LauncherLink::Website))) {
    host = link->HostName();
  }
  return Sentence::Format(&Texts::ACCOUNT_DIALOG_SUB, host)(T());
}

std::string MainViewModel::AccountPasswordLabel() const {
  return std::string(EditingAccount() ? T().NEW_PASSWORD : T().PASSWORD);
}

std::string MainViewModel::AccountPasswordHint() const {
  return EditingAccount() ? std::string(T().NEW_PASSWORD_HINT) : "";
}

std::string MainViewModel::AccountLoginHint() const {
  return EditingAccount() ? std::string(T().LOGIN_HINT) : "";
}

std::string MainViewModel::DeleteTitle() const {
  if (dialog_ != LauncherDialog::DeleteAccount || !dialog_account_) return "";
  return Sentence::Format(&Texts::DELETE_TITLE, dialog_account_->Shown())(T());
}

void MainViewModel::SetNewAccountName(std::string value) {
  Set(new_account_name_, std::move(value), "NewAccountName");
}

void MainViewModel::SetNewAccountPassword(std::string value) {
  // Neither the old password nor the given copy is let go unwiped.
  const bool same = value == new_account_password_;
  // On a change, the old text is wiped before the swap moves its buffer into value, and the new
  // text moves in without a copy.
  if (!same) {
    SecureWipe(new_account_password_);
    new_account_password_.swap(value);
  }
  SecureWipe(value);
  // The notice is raised only on a real change, after both wipes.
  if (!same) Raise("NewAccountPassword");
}

void MainViewModel::SetNewAccountAlias(std::string value) {
  Set(new_account_alias_, std::move(value), "NewAccountAlias");
}

// This compares pointers, not logins, so an account object already removed from the list is not
// listed even if an equal one is.
bool MainViewModel::Listed(const AccountPtr& account) const {
  for (const AccountPtr& listed : accounts_) {
    if (listed == account) return true;
  }
  return false;
}

// Returns null when no row holds this exact pointer.
std::shared_ptr<AccountRow> MainViewModel::RowOf(const AccountPtr& account) const {
  for (const auto& row : account_rows_) {
    if (row->account_ == account) return row;
  }
  return nullptr;
}

// Only rows whose flag really changes are raised. Moving the choice from alice to bob raises two
// rows, and clearing it raises one.
void MainViewModel::MarkChosenRow() {
  for (const auto& row : account_rows_) {
    const bool chosen = row->account_ == selected_account_;
    if (row->chosen_ != chosen) {
      row->chosen_ = chosen;
      row->Raise("Chosen");
    }
  }
}

// The store gets plain copies of the accounts. Its exceptions reach the caller, which then leaves
// the in-memory list as it was.
void MainViewModel::SaveAccounts(const std::vector<AccountPtr>& accounts) {
  std::vector<gate::Account> copy;
  copy.reserve(accounts.size());
  for (const AccountPtr& account : accounts) copy.push_back(*account);
  account_store_->Save(copy);
}

void MainViewModel::SetSelectedAccount(AccountPtr account) {
  // Set returns false when this pointer is already selected, and then nothing else runs.
  if (!Set(selected_account_, std::move(account), "SelectedAccount")) return;
  remove_account_->RaiseCanExecuteChanged();
  MarkChosenRow();
  Raise("CanPlay");
  play_->RaiseCanExecuteChanged();
  RaiseScreen();

  // No selection is stored as no login. The write is skipped when the setting already matches, so
  // the choice made at start writes nothing.
  std::optional<std::string> login;
  if (selected_account_) login = selected_account_->Name();
  if (settings_->Account() == login) return;
  settings_->SetAccount(login);
  try {
    settings_->Save();
  } catch (const Exception&) {
    // A failed settings save is only logged; the selection in memory has already changed.
    LogFailure("settings not saved", std::current_exception());
  }
}

// ---- Dialogs ----

Task<void> MainViewModel::OpenDialogAsync(LauncherDialog dialog, AccountPtr account) {
  // Edit and delete need an account that is still listed and no active game, and Notes is refused
  // once IsKilled is true. Any other dialog always opens, and the task is already complete in
  // every case.
  bool go_on = true;
  if (dialog == LauncherDialog::EditAccount || dialog == LauncherDialog::DeleteAccount) {
    go_on = account != nullptr && Listed(account) && !IsGameActive();
  } else if (dialog == LauncherDialog::Notes) {
    go_on = !IsKilled();
  }
  if (go_on) SetDialog(dialog, std::move(account));
  return CompletedTask();
}

// Every dialog change wipes the typed password. None and AddAccount empty the name and alias,
// EditAccount fills them from the account, other dialogs leave them, and the problem is always
// cleared.
void MainViewModel::SetDialog(LauncherDialog dialog, AccountPtr account) {
  dialog_ = dialog;
  dialog_account_ = std::move(account);
  SecureWipe(new_account_password_);
  if (dialog == LauncherDialog::None || dialog == LauncherDialog::AddAccount) {
    new_account_name_.clear();
    new_account_alias_.clear();
  } else if (dialog == LauncherDialog::EditAccount && dialog_account_) {
    new_account_name_ = dialog_account_->Name();
    new_account_alias_ = dialog_account_->Alias();
  }
  account_problem_ = NoSentence();
  RaiseAll({"Dialog", "DialogVisible", "AccountDialogVisible", "EditingAccount",
            "DeleteDialogVisible", "NotesDialogVisible", "SettingsDialogVisible",
            "AccountDialogTitle", "AccountPasswordLabel", "AccountPasswordHint", "AccountLoginHint",
            "DeleteTitle", "DialogAccount"});
  // The inputs and the problem were changed in place: the window reads them again.
  RaiseAll({"NewAccountName", "NewAccountPassword", "NewAccountAlias", "AccountProblem",
            "HasAccountProblem"});
  // The save, delete, keep and close commands decide what they allow from dialog_, so they are
  // raised after it changes.
  RaiseDialogCommands();
}

void MainViewModel::RaiseDialogCommands() {
  save_edit_->RaiseCanExecuteChanged();
  save_account_dialog_->RaiseCanExecuteChanged();
  confirm_delete_->RaiseCanExecuteChanged();
  keep_account_->RaiseCanExecuteChanged();
  close_dialog_->RaiseCanExecuteChanged();
}

// ---- Account operations ----

void MainViewModel::AccountFailed(std::string_view category, texts::TextKey problem) {
  // This must run inside a catch block, because the logged error comes from
  // std::current_exception.
  LogFailure(category, std::current_exception());
  SetAccountProblem(Sentence::Of(problem));
}

// Each setter raises its own notice, and the password setter also wipes the old text.
void MainViewModel::ClearAccountInputs() {
  SetAccountProblem(NoSentence());
  SetNewAccountName("");
  SetNewAccountPassword("");
  SetNewAccountAlias("");
}

Task<void> MainViewModel::AddAccountAsync() {
  // A store that could not be read refuses before any sealing is tried.
  if (account_store_->ReadOnly()) {
    SetAccountProblem(Sentence::Of(&Texts::ACCOUNTS_READ_ONLY));
    return CompletedTask();
  }
  std::vector<gate::Account> current;
  // The store judges the new login against the current list; in the tests a login that differs
  // only in case is refused with a problem.
  for (const AccountPtr& account : accounts_) current.push_back(*account);
  std::optional<Sentence> problem;
  std::optional<gate::Account> added;
  try {
    added = account_store_->Create(new_account_name_, new_account_password_, new_account_alias_,
                                   current, problem);
  } catch (const Exception&) {
    // After a sealing failure the password is wiped, and the name and alias stay for another try.
    AccountFailed("account not sealed", &Texts::PASSWORD_NOT_SEALED);
    SetNewAccountPassword("");
    return CompletedTask();
  }
  // No account and no exception means the input was refused; the problem the store gave, if any,
  // is shown.
  if (!added) {
    SetAccountProblem(problem ? *problem : NoSentence());
    return CompletedTask();
  }
  auto account = std::make_shared<gate::Account>(std::move(*added));
  // The would-be list is written first, and the list and rows change only after the write
  // succeeds, so a failed write leaves everything as it was.
  std::vector<AccountPtr> next(accounts_.begin(), accounts_.end());
  next.push_back(account);
  try {
    SaveAccounts(next);
  } catch (const Exception&) {
    AccountFailed("accounts not saved", &Texts::ACCOUNTS_NOT_WRITTEN);
    return CompletedTask();
  }
  accounts_.Add(account);
  account_rows_.Add(std::make_shared<AccountRow>(*this, account));
  // Selecting the new account also writes its login to the settings.
  SetSelectedAccount(account);
  ClearAccountInputs();
  RaiseAll({"AccountsCount", "AccountsEmpty"});
  // The dialog closes only if the add came through it; adding without the dialog leaves dialog_
  // alone.
  if (dialog_ == LauncherDialog::AddAccount) SetDialog(LauncherDialog::None, nullptr);
  return CompletedTask();
}

Task<void> MainViewModel::EditAccountAsync() {
  // Runs only while the edit dialog is open on an account.
  if (!dialog_account_ || dialog_ != LauncherDialog::EditAccount) return CompletedTask();
  if (account_store_->ReadOnly()) {
    SetAccountProblem(Sentence::Of(&Texts::ACCOUNTS_READ_ONLY));
    return CompletedTask();
  }
  std::optional<Sentence> problem;
  std::optional<gate::Account> edited;
  try {
    // The store returns an edited copy. In the tests an empty password keeps the sealed bytes
    // unchanged.
    edited =
        account_store_->Edit(*dialog_account_, new_account_alias_, new_account_password_, problem);
  } catch (const Exception&) {
    AccountFailed("account not sealed", &Texts::PASSWORD_NOT_SEALED);
    SetNewAccountPassword("");
    return CompletedTask();
  }
  if (!edited) {
    SetAccountProblem(problem ? *problem : NoSentence());
    return CompletedTask();
  }
  // If the account was removed in the meantime, nothing is written and the dialog just closes.
  if (Listed(dialog_account_)) {
    std::vector<gate::Account> copy;
    for (const AccountPtr& account : accounts_) {
      // Only the entry with the edited pointer is replaced, and the order is kept.
      copy.push_back(account == dialog_account_ ? *edited : *account);
    }
    try {
      account_store_->Save(copy);
    } catch (const Exception&) {
      AccountFailed("accounts not saved", &Texts::ACCOUNTS_NOT_WRITTEN);
      return CompletedTask();
    }
    // Take updates the shared object only after the write, so the selection and the row, which
    // hold the same pointer, see the change; the row then raises its labels.
    dialog_account_->Take(*edited);
    if (auto row = RowOf(dialog_account_)) row->Refresh();
    ClearAccountInputs();
    RaiseScreen();
  }
  SetDialog(LauncherDialog::None, nullptr);
  return CompletedTask();
}

Task<void> MainViewModel::DeleteAccountAsync(AccountPtr account) {
  // A null account, such as removing with nothing selected, does nothing.
  if (!account) return CompletedTask();
  std::vector<AccountPtr> next;
  for (const AccountPtr& listed : accounts_) {
    if (listed != account) next.push_back(listed);
  }
  try {
    // The shortened list is written before anything in memory changes; if the write fails, the
    // list, rows and selection stay.
    SaveAccounts(next);
  } catch (const Exception&) {
    AccountFailed("accounts not saved", &Texts::ACCOUNTS_NOT_WRITTEN);
    return CompletedTask();
  }
  // Only the first matching entry is removed, in both the accounts and the rows.
  for (std::size_t i = 0; i < accounts_.size(); ++i) {
    if (accounts_[i] == account) {
      accounts_.RemoveAt(i);
      break;
    }
  }
  for (std::size_t i = 0; i < account_rows_.size(); ++i) {
    if (account_rows_[i]->account_ == account) {
      account_rows_.RemoveAt(i);
      break;
    }
  }
  // Clearing the selection also clears the login saved in the settings.
  if (selected_account_ == account) SetSelectedAccount(nullptr);
  SetAccountProblem(NoSentence());
  RaiseAll({"AccountsCount", "AccountsEmpty"});
  if (dialog_ == LauncherDialog::DeleteAccount) SetDialog(LauncherDialog::None, nullptr);
  return CompletedTask();
}

// Removing acts on the current selection directly, without the delete dialog.
Task<void> MainViewModel::RemoveAccountAsync() { return DeleteAccountAsync(selected_account_); }

// ---- The TPM question ----

struct MainViewModel::TpmQuestion {
  // answer completes at most once through EndTpmScreen or a refusal; cancel is kept so that ending
  // the question can unregister it.
  TaskCompletion<bool> answer;
  CancelRegistration cancel;
};

// With a null dispatcher every question is shown inline on the caller's thread.
MainViewModel::TpmScreen::TpmScreen(MainViewModel& model, Dispatcher* dispatcher)
    : model_(&model), dispatcher_(dispatcher) {}

// From another thread the question is posted to the window's dispatcher, and the weak alive_ flag
// lets the post answer no once the model is gone. On the window's thread, or without a dispatcher,
// it is shown at once. The returned task completes when an answer is set.
Task<bool> MainViewModel::TpmScreen::Ask(CancelToken cancel) {
  auto question = std::make_shared<TpmQuestion>();
  Task<bool> answered = question->answer.GetTask();
  if (dispatcher_ != nullptr && dispatcher_ != Dispatcher::Current()) {
    std::weak_ptr<bool> alive = model_->alive_;
    MainViewModel* model = model_;
    dispatcher_->Post([alive, model, question, cancel] {
      // The flag object must still exist and also be true.
      if (alive.lock() && *alive.lock()) {
        model->ShowTpmScreen(question, cancel);
      } else {
        question->answer.SetResult(false);
      }
    });
  } else {
    model_->ShowTpmScreen(question, std::move(cancel));
  }
  return answered;
}

// Blocks the calling worker until an answer or a cancel; on the window's thread it throws, since
// the window would be waiting for itself. The task and the cancel both race into Give, and the
// atomic exchange lets only the first one set the promise, because a second set_value would throw.
bool MainViewModel::TpmScreen::AskAsync(CancelToken cancel) {
  if (dispatcher_ != nullptr && dispatcher_ == Dispatcher::Current()) {
    throw InvalidOperationException("The TPM question cannot wait on the window's own thread.");
  }
  struct Wait {
    void Give(bool answer) {
      if (!given.exchange(true)) promise.set_value(answer);
    }
    std::promise<bool> promise;
    std::atomic<bool> given{false};
  };
  auto wait = std::make_shared<Wait>();
  std::future<bool> answer = wait->promise.get_future();
  Task<bool> asked = Ask(cancel);
  asked.OnDone([asked, wait] { wait->Give(asked.Result()); });
  // A window that stops running its queue never shows the question: the cancel still ends it.
  CancelRegistration early = cancel.OnCancel([wait] { wait->Give(false); });
  return answer.get();
}

// Only one question shows at a time. A second question, or one whose token is already cancelled,
// is answered no at once and the first keeps showing.
void MainViewModel::ShowTpmScreen(std::shared_ptr<TpmQuestion> question, CancelToken cancel) {
  if (cancel.IsCancelled() || pending_tpm_) {
    question->answer.SetResult(false);
    return;
  }
  // pending_tpm_ drives TpmSetupVisible, MainVisible and the two commands, so each is raised.
  pending_tpm_ = question;
  RaiseAll({"TpmSetupVisible", "MainVisible"});
  tpm_continue_->RaiseCanExecuteChanged();
  tpm_back_->RaiseCanExecuteChanged();
  // The launcher closing answers no; the answer is given on the UI thread.
  std::weak_ptr<bool> alive = alive_;
  std::weak_ptr<TpmQuestion> weak = question;
  Dispatcher* dispatcher = dispatcher_;
  // The callback holds weak pointers, so once the question has ended and been released it does
  // nothing. With a dispatcher the no is always posted, so EndTpmScreen runs from the queue and
  // not inside Cancel; only without a dispatcher is it answered inline.
  question->cancel = cancel.OnCancel([this, alive, weak, dispatcher] {
    auto answer_no = [this, alive, weak] {
      auto live = alive.lock();
      auto asked = weak.lock();
      if (live && *live && asked) EndTpmScreen(asked, false);
    };
    if (dispatcher != nullptr && dispatcher != Dispatcher::Current()) {
      dispatcher->Post(answer_no);
    } else if (dispatcher != nullptr) {
      dispatcher->Post(answer_no);  // never inside the canceller's own call
    } else {
      answer_no();
    }
  });
  if (Window != nullptr) Window->ComeBack();
}

// Only the question that is showing clears the screen and unregisters its cancel, so a later
// cancel posts nothing. The answer is set either way.
void MainViewModel::EndTpmScreen(std::shared_ptr<TpmQuestion> question, bool answer) {
  if (question == pending_tpm_) {
    std::shared_ptr<TpmQuestion> ended = std::move(pending_tpm_);
    pending_tpm_ = nullptr;
    ended->cancel.Unregister();
    RaiseAll({"TpmSetupVisible", "MainVisible"});
    tpm_continue_->RaiseCanExecuteChanged();
    tpm_back_->RaiseCanExecuteChanged();
  }
  question->answer.SetResult(answer);
}

}  // namespace kova::core
