/*
 * Tests that drive the main view model through a fixture that seeds saved accounts, holds the
 * settings and a sealing protector that can be made to fail, and runs a test dispatcher by hand.
 * The account tests cover which account is chosen at start, adding, editing and deleting through
 * the dialogs, and failures that must leave the list, the file and the setting unchanged. The TPM
 * tests ask from a worker thread, answer from the test thread, and cover a second question, a
 * cancelled token, and a cancel that comes before the window ever runs the posted question.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/main_view_model.h"
#include "testkit/core/main_view_model_test_support.h"
#include "texts/languages.h"

namespace kova::core {
namespace {

namespace fs = std::filesystem;
using test_support::Raised;
using Strings = std::vector<std::string>;

class AccountsTest : public ::testing::Test, public test_support::ViewModelFixture {
 protected:
  // Sets the three inputs in the same order as the dialog's fields.
  void Type(MainViewModel& model, std::string name, std::string password, std::string alias) {
    model.SetNewAccountName(std::move(name));
    model.SetNewAccountPassword(std::move(password));
    model.SetNewAccountAlias(std::move(alias));
  }
  // Each row's shown name, with "*" on the chosen row, e.g. {"alice*", "Bobby"}.
  static Strings Shown(const MainViewModel& model) {
    Strings out;
    for (const auto& row : model.AccountRows()) {
      out.push_back(row->Shown() + (row->Chosen() ? "*" : ""));
    }
    return out;
  }
};

// A saved login is matched ignoring case ("BOB" chooses Bobby); an unknown login or none chooses
// the first account.
TEST_F(AccountsTest, SavedChoiceIsFoundIgnoringCaseElseTheFirstAccount) {
  Seed({{"alice", ""}, {"bob", "Bobby"}});
  struct Case {
    std::optional<std::string> saved;
    Strings shown;
  };
  const Case cases[] = {
      {"BOB", {"alice", "Bobby*"}},
      {"carol", {"alice*", "Bobby"}},
      {std::nullopt, {"alice*", "Bobby"}},
  };
  for (const Case& c : cases) {
    settings_.SetAccount(c.saved);
    auto model = Make();
    EXPECT_EQ(Shown(*model), c.shown);
    EXPECT_EQ(settings_.Account(), c.saved);  // the first choice writes nothing
    EXPECT_EQ(model->AccountsCount(), "2 saved on this PC");
  }
}

TEST_F(AccountsTest, AddingThroughTheDialogSavesSelectsAndCloses) {
  Seed({{"alice", ""}});
  auto model = Make();
  model->OpenAddAccountCommand().Execute();
  EXPECT_TRUE(model->AccountDialogVisible());
  EXPECT_EQ(model->AccountDialogTitle(), "Add account");
  EXPECT_EQ(model->AccountPasswordLabel(), "Password");
  EXPECT_TRUE(model->SaveAccountDialogCommand().CanExecute());
  EXPECT_FALSE(model->SaveEditCommand().CanExecute());

  // A login already saved (another case): the store's problem, the dialog stays open.
  Type(*model, "ALICE", "secret2", "");
  // The duplicate is refused by the store: nothing is written and the inputs stay.
  model->SaveAccountDialogCommand().Execute();
  EXPECT_TRUE(model->HasAccountProblem());
  EXPECT_TRUE(model->AccountDialogVisible());
  EXPECT_EQ(SavedAccounts(), Strings{"alice/"});

  // The alias is trimmed but its braces are kept: "  {0} main  " is saved as "{0} main".
  Type(*model, "carol", "secret3", "  {0} main  ");
  model->SaveAccountDialogCommand().Execute();
  EXPECT_FALSE(model->HasAccountProblem());
  EXPECT_FALSE(model->DialogVisible());
  EXPECT_EQ(SavedAccounts(), (Strings{"alice/", "carol/{0} main"}));
  EXPECT_EQ(Shown(*model), (Strings{"alice", "{0} main*"}));
  EXPECT_EQ(settings_.Account(), "carol");
  EXPECT_EQ(model->NewAccountName(), "");
  EXPECT_EQ(model->NewAccountPassword(), "");
  // Values from outside fill no placeholder of a message.
  EXPECT_EQ(model->AccountRows()[1]->EditLabel(), "Edit {0} main");
  EXPECT_EQ(model->AccountRows()[1]->DeleteLabel(), "Delete {0} main");
  // PlayAs depends on the phase: before Ready it asks the player to wait.
  EXPECT_EQ(model->PlayAs(), "Wait for the update");
  model->SetPhase(LauncherPhase::Ready);
  EXPECT_EQ(model->PlayAs(), "as {0} main");
  // Switching the language formats the same alias again in the new templates.
  model->Show(texts::kSpanish);
  EXPECT_EQ(model->PlayAs(), "como {0} main");
  EXPECT_EQ(model->AccountRows()[1]->EditLabel(), "Editar {0} main");
  EXPECT_EQ(model->AccountsCount(), "Guardadas en este PC: 2");
}

TEST_F(AccountsTest, FailuresToSealOrSaveChangeNothing) {
  Seed({{"alice", ""}});
  settings_.SetAccount("alice");
  auto model = Make();
  model->OpenAddAccountCommand().Execute();

  // With fail set, sealing throws, and the log line shows the category and the IOException.
  protector_.fail = true;
  Type(*model, "carol", "secret3", "");
  model->AddAccountCommand().Execute();
  EXPECT_EQ(model->AccountProblem(), std::string(texts::kEnglish.PASSWORD_NOT_SEALED));
  EXPECT_EQ(model->NewAccountPassword(), "");
  EXPECT_NE(LogText().find(" account not sealed: IOException: sealing failed\n"),
            std::string::npos);
  protector_.fail = false;

  // accounts.json becomes a folder: the atomic write cannot replace it.
  fs::remove(base_ / "accounts.json");
  fs::create_directories(base_ / "accounts.json" / "x");
  // The write fails, so the list, the selection and the setting all stay as they were.
  Type(*model, "carol", "secret3", "");
  model->AddAccountCommand().Execute();
  EXPECT_EQ(model->AccountProblem(), "The saved accounts could not be written.");
  EXPECT_EQ(Shown(*model), Strings{"alice*"});
  EXPECT_EQ(settings_.Account(), "alice");
  EXPECT_NE(LogText().find(" accounts not saved: "), std::string::npos);

  // Removing also has to write the file, so it fails too and alice stays.
  model->RemoveAccountCommand().Execute();
  EXPECT_EQ(Shown(*model), Strings{"alice*"});
  // Opening or closing a dialog clears the problem.
  model->CloseDialogCommand().Execute();
  EXPECT_FALSE(model->HasAccountProblem());
}

TEST_F(AccountsTest, EditingWithoutAPasswordKeepsTheSealedOne) {
  Seed({{"alice", "Al"}, {"bob", ""}});
  auto model = Make();
  const AccountPtr alice = model->Accounts()[0];
  // The sealed bytes are kept to compare after an edit made without a password.
  const std::vector<std::uint8_t> sealed = alice->Password();
  // Records the row's property notices, so the Refresh after the edit can be checked.
  Raised row(*model->AccountRows()[0]);

  model->AccountRows()[0]->EditCommand().Execute();
  ASSERT_TRUE(model->EditingAccount());
  EXPECT_EQ(model->NewAccountName(), "alice");
  EXPECT_EQ(model->NewAccountAlias(), "Al");
  EXPECT_EQ(model->AccountDialogTitle(), "Edit account");
  EXPECT_EQ(model->AccountPasswordLabel(), "New password");
  EXPECT_EQ(model->AccountPasswordHint(), "Leave empty to keep the saved one");
  EXPECT_EQ(model->AccountLoginHint(), "To use another login, add it as a new account.");
  model->SetNewAccountAlias("Alice");
  // The shared dialog's save command saves an edit when the dialog is editing.
  model->SaveAccountDialogCommand().Execute();

  EXPECT_FALSE(model->DialogVisible());
  EXPECT_EQ(alice->Alias(), "Alice");
  EXPECT_EQ(alice->Password(), sealed);
  EXPECT_EQ(SavedAccounts(), (Strings{"alice/Alice", "bob/"}));
  EXPECT_EQ(model->AccountRows()[0]->EditLabel(), "Edit Alice");
  EXPECT_TRUE(row.Has("Shown"));
  EXPECT_TRUE(row.Has("DeleteLabel"));
}

TEST_F(AccountsTest, DeletingTheChosenAccountLeavesNoneChosen) {
  Seed({{"alice", ""}, {"bob", ""}});
  settings_.SetAccount("bob");
  auto model = Make();
  const AccountPtr bob = model->Accounts()[1];
  model->AccountRows()[1]->DeleteCommand().Execute();
  ASSERT_TRUE(model->DeleteDialogVisible());
  EXPECT_EQ(model->DeleteTitle(), "Delete bob?");
  EXPECT_TRUE(model->KeepAccountCommand().CanExecute());
  model->ConfirmDeleteCommand().Execute();

  EXPECT_FALSE(model->DialogVisible());
  EXPECT_EQ(Shown(*model), Strings{"alice"});
  EXPECT_EQ(model->SelectedAccount(), nullptr);
  // Deleting the chosen account also clears the login saved in the settings.
  EXPECT_EQ(settings_.Account(), std::nullopt);
  EXPECT_EQ(SavedAccounts(), Strings{"alice/"});
  EXPECT_EQ(model->PlayAs(), "Choose an account first");
  EXPECT_FALSE(model->RemoveAccountCommand().CanExecute());

  // Choosing through the row's two-way flag: true chooses, false changes nothing.
  model->AccountRows()[0]->SetChosen(true);
  EXPECT_EQ(model->SelectedAccount(), model->Accounts()[0]);
  model->AccountRows()[0]->SetChosen(false);
  EXPECT_EQ(model->SelectedAccount(), model->Accounts()[0]);
  EXPECT_EQ(settings_.Account(), "alice");

  // A removed account, or any while a game is active, opens nothing.
  EXPECT_TRUE(model->OpenDialogAsync(LauncherDialog::EditAccount, bob).IsDone());
  EXPECT_FALSE(model->DialogVisible());
  // In the Launching phase the game counts as active, so the row commands and the dialogs are
  // refused.
  model->SetPhase(LauncherPhase::Launching);
  EXPECT_FALSE(model->AccountRows()[0]->EditCommand().CanExecute());
  EXPECT_FALSE(model->AccountRows()[0]->CanChoose());
  model->OpenDialogAsync(LauncherDialog::DeleteAccount, model->Accounts()[0]).Result();
  EXPECT_FALSE(model->DialogVisible());
}

TEST_F(AccountsTest, AStoreThatCouldNotBeReadRefusesChanges) {
  // With a folder where the file should be, the store cannot be read: a notice appears and changes
  // are refused as read-only.
  fs::create_directories(base_ / "accounts.json" / "x");  // unreadable as a file
  auto model = Make();
  EXPECT_FALSE(model->Notices().empty());
  Type(*model, "carol", "secret3", "");
  model->AddAccountCommand().Execute();
  EXPECT_EQ(model->AccountProblem(), std::string(texts::kEnglish.ACCOUNTS_READ_ONLY));
  EXPECT_TRUE(model->AccountsEmpty());
}

class TpmQuestionTest : public ::testing::Test, public test_support::ViewModelFixture {
 protected:
  // Asks from a worker, as the game start does, and waits until the question shows.
  std::future<bool> AskFromWorker(MainViewModel& model, CancelToken token) {
    // AskAsync blocks on a worker while RunUntil runs the dispatcher here until the posted
    // question shows.
    auto answer =
        std::async(std::launch::async, [&model, token] { return model.Tpm().AskAsync(token); });
    EXPECT_TRUE(dispatcher_.RunUntil([&] { return model.TpmSetupVisible(); }));
    return answer;
  }
};

TEST_F(TpmQuestionTest, ThePlayersAnswerReachesTheAskingWorker) {
  auto model = Make();
  model->ConfirmLanguageCommand().Execute();
  for (bool yes : {true, false}) {
    Raised raised(*model);
    std::future<bool> answer = AskFromWorker(*model, CancelToken::None());
    EXPECT_FALSE(model->MainVisible());
    EXPECT_TRUE(model->TpmContinueCommand().CanExecute());
    EXPECT_TRUE(raised.Has("TpmSetupVisible"));
    (yes ? model->TpmContinueCommand() : model->TpmBackCommand()).Execute();
    EXPECT_EQ(answer.get(), yes);
    EXPECT_FALSE(model->TpmSetupVisible());
    EXPECT_TRUE(model->MainVisible());
    // Once the question is answered, its commands can no longer run.
    EXPECT_FALSE(model->TpmBackCommand().CanExecute());
  }
}

TEST_F(TpmQuestionTest, ASecondQuestionOrACancelledTokenIsAnsweredNo) {
  auto model = Make();
  CancelSource closing;
  std::future<bool> first = AskFromWorker(*model, closing.Token());

  // Asked on the dispatcher's own thread, so the question reaches ShowTpmScreen at once and is
  // refused there because one is already pending.
  Task<bool> second = model->Tpm().Ask(CancelToken::None());
  ASSERT_TRUE(second.IsDone());
  EXPECT_FALSE(second.Result());
  EXPECT_TRUE(model->TpmSetupVisible());  // the first one still shows

  // The cancel only posts the no; RunAll runs it on this thread, which ends the first question.
  closing.Cancel();
  dispatcher_.RunAll();
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(model->TpmSetupVisible());

  // A token that is already cancelled is answered no before anything shows.
  Task<bool> late = model->Tpm().Ask(closing.Token());
  EXPECT_FALSE(late.Result());
  // The window's own thread must not block on the question.
  EXPECT_THROW(model->Tpm().AskAsync(CancelToken::None()), InvalidOperationException);
}

TEST_F(TpmQuestionTest, ClosingEndsAQuestionTheWindowNeverShowed) {
  auto model = Make();
  CancelSource closing;
  auto answer = std::async(std::launch::async,
                           [&model, &closing] { return model->Tpm().AskAsync(closing.Token()); });
  while (dispatcher_.PendingCount() == 0) std::this_thread::yield();  // posted, not yet shown
  closing.Cancel();
  // The early cancel registration in AskAsync gives no without the dispatcher running.
  EXPECT_FALSE(answer.get());
  // When the posted question finally runs, the token is already cancelled, so nothing shows.
  dispatcher_.RunAll();
  EXPECT_FALSE(model->TpmSetupVisible());
}

}  // namespace
}  // namespace kova::core
