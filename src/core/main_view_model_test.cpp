/*
 * Tests MainViewModel outside the play flow: the starting state for each culture, the members
 * derived from the phase, the order of change notifications, the cap and cleaning of notices,
 * language choice and saving, failing commands, and links. Each test builds a model through the
 * fixture's Make from a list and a culture. Raised records, in order, the names of the changes the
 * model raises, and the fixture's settings and log show what was saved and logged.
 */
#include "core/main_view_model.h"

#include <gtest/gtest.h>

#include "testkit/core/main_view_model_test_support.h"
#include "texts/languages.h"

namespace kova::core {
namespace {

namespace fs = std::filesystem;
using test_support::Raised;
using Strings = std::vector<std::string>;

class MainViewModelTest : public ::testing::Test, public test_support::ViewModelFixture {};

TEST_F(MainViewModelTest, NewModelShowsTheStartingStateInTheCulturesLanguage) {
  struct Case {
    std::string_view culture;
    std::string_view code;
    std::string patch_notes;
    std::string play_as;
  };
  // Each culture gives its upper-case language code and the starting texts in that language.
  const Case cases[] = {
      {"en-GB", "EN", "Patch notes are not available right now.", "Choose an account first"},
      {"es-MX", "ES", "Las notas del parche no están disponibles en este momento.",
       "Elige primero una cuenta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.culture);
    // Make is given a list holding Solmere, whose name appears as the chooser text.
    auto model = Make({test_support::Solmere()}, c.culture);
    EXPECT_EQ(model->Phase(), LauncherPhase::Starting);
    EXPECT_TRUE(model->IsBusy());
    EXPECT_TRUE(model->BarIndeterminate());
    EXPECT_EQ(model->ProgressPercentText(), "");
    EXPECT_EQ(model->ProgressPercent(), 0.0);
    EXPECT_FALSE(model->CanPlay());
    EXPECT_EQ(model->PatchNotes(), c.patch_notes);
    EXPECT_EQ(model->PlayAs(), c.play_as);
    EXPECT_EQ(model->LanguageCode(), c.code);
    EXPECT_TRUE(model->LanguagePickerVisible());
    EXPECT_FALSE(model->MainVisible());
    EXPECT_EQ(model->Title(), "Telvora");
    EXPECT_EQ(model->BrandMark(), "TELVORA");
    EXPECT_EQ(model->PillText(), "");  // no head yet
    EXPECT_FALSE(model->PillVisible());
    EXPECT_EQ(model->Status(), "");
    EXPECT_FALSE(model->DetailVisible());
    EXPECT_FALSE(model->TpmSetupVisible());
    EXPECT_TRUE(model->AccountsEmpty());
    EXPECT_EQ(model->AccountsCount(), "");
    EXPECT_EQ(model->ChooserText(), "Solmere");
    // The picker offers seven languages.
    EXPECT_EQ(model->Languages().size(), 7u);
    EXPECT_EQ(model->FolderAcl->Recheck("/games"), "");  // the do-nothing default
    EXPECT_EQ(model->SelfUpdates, nullptr);
  }
  // An empty list is refused with ArgumentException.
  EXPECT_THROW(Make({}), ArgumentException);
}

TEST_F(MainViewModelTest, DerivedMembersFollowThePhase) {
  auto model = Make();
  model->SetSelectedAccount(nullptr);
  struct Case {
    LauncherPhase phase;
    bool busy, retry, killed, change_folder, game_active;
    std::string percent;
    std::string kill_en, kill_es;
  };
  const std::string kill_en = "The game is closed for now. Please try again later.";
  const std::string kill_es = "El juego está cerrado por ahora. Vuelve a intentarlo más tarde.";
  // Busy is the only busy phase. Retry is possible in Failed and Killed, the folder and choice in
  // Ready, Failed and Killed, and a game is active in Launching and Playing. The percent is empty
  // while busy with no progress, 100% in Ready and 0% otherwise.
  const Case cases[] = {
      {LauncherPhase::Busy, true, false, false, false, false, "", "", ""},
      {LauncherPhase::Ready, false, false, false, true, false, "100%", "", ""},
      {LauncherPhase::Failed, false, true, false, true, false, "0%", "", ""},
      {LauncherPhase::Killed, false, true, true, true, false, "0%", kill_en, kill_es},
      {LauncherPhase::Launching, false, false, false, false, true, "0%", "", ""},
      {LauncherPhase::Playing, false, false, false, false, true, "0%", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NameOf(c.phase));
    model->SetPhase(c.phase);
    EXPECT_EQ(model->IsBusy(), c.busy);
    EXPECT_EQ(model->CanRetry(), c.retry);
    EXPECT_EQ(model->IsKilled(), c.killed);
    EXPECT_EQ(model->NotesVisible(), !c.killed);
    EXPECT_EQ(model->CanChangeFolder(), c.change_folder);
    EXPECT_EQ(model->CanChoose(), c.change_folder);
    EXPECT_EQ(model->IsGameActive(), c.game_active);
    EXPECT_EQ(model->ProgressPercentText(), c.percent);
    // The retry command follows busy and game activity, not CanRetry, so it can execute in Ready
    // even though CanRetry is false.
    EXPECT_EQ(model->RetryCommand().CanExecute(), !c.busy && !c.game_active);
    EXPECT_EQ(model->FullCheckCommand().CanExecute(), !c.busy && !c.game_active && !c.killed);
    EXPECT_EQ(model->OpenNotesCommand().CanExecute(), !c.killed);
    EXPECT_EQ(model->KillText(), c.kill_en);
    // KillText is rendered again in the shown language, and English is restored for the next case.
    model->Show(texts::kSpanish);
    EXPECT_EQ(model->KillText(), c.kill_es);
    model->Show(texts::kEnglish);
  }

  // A measurable stage while busy.
  model->SetPhase(LauncherPhase::Busy);
  // 42.7 is shown as 42%, so the text is truncated, not rounded. A false flag makes the bar
  // measurable.
  model->SetProgress(42.7, false);
  EXPECT_EQ(model->ProgressPercent(), 42.7);
  EXPECT_EQ(model->ProgressPercentText(), "42%");
  EXPECT_FALSE(model->BarIndeterminate());
  // The stage stays hidden until a progress text is set.
  EXPECT_FALSE(model->StageVisible());
  model->SetProgressText(texts::Sentence::Of(&texts::Texts::STAGE_DOWNLOADING));
  EXPECT_TRUE(model->StageVisible());
}

TEST_F(MainViewModelTest, PhaseChangesRaiseTheirGroupsOnceAndKilledClosesTheNotes) {
  auto model = Make();
  Raised raised(*model);
  model->SetPhase(LauncherPhase::Ready);
  const Strings& names = raised.Names();
  // The first nine names must come in exactly this order; the rest are only checked for presence.
  const Strings head(names.begin(), names.begin() + 9);
  EXPECT_EQ(head, (Strings{"Phase", "IsBusy", "CanPlay", "IsKilled", "KillText", "NotesVisible",
                           "MaintenanceVisible", "WorldMaintenanceVisible", "CanRetry"}));
  for (const char* name : {"IsGameActive", "CanChangeFolder", "CanChooseWorld", "PlayAs",
                           "PillText", "LanguageCode", "ProgressPercentText", "BarIndeterminate"}) {
    EXPECT_TRUE(raised.Has(name)) << name;
  }
  // The last name raised is BarIndeterminate.
  EXPECT_EQ(names.back(), "BarIndeterminate");  // the screen group ends with the progress group

  raised.Clear();
  ASSERT_TRUE(model->OpenNotesCommand().ExecuteAsync().IsDone());
  EXPECT_TRUE(model->NotesDialogVisible());
  raised.Clear();
  // Setting the phase it already has raises nothing and leaves the notes dialog open.
  model->SetPhase(LauncherPhase::Ready);
  EXPECT_TRUE(raised.Names().empty());
  EXPECT_TRUE(model->NotesDialogVisible());

  // Moving to Killed closes the notes dialog, and executing the disabled command opens no dialog.
  model->SetPhase(LauncherPhase::Killed);
  EXPECT_FALSE(model->NotesDialogVisible());
  EXPECT_FALSE(model->OpenNotesCommand().CanExecute());
  model->OpenNotesCommand().Execute();
  EXPECT_FALSE(model->DialogVisible());
}

TEST_F(MainViewModelTest, NoticesAreCappedCleanedAndRenderedAgainInANewLanguage) {
  auto model = Make();
  // With a cap of 20, the 21st notice drops the oldest, "0", so the list starts at "1".
  for (int i = 0; i < 21; ++i) {
    model->AddNotice(texts::Sentence([i](const texts::Texts&) { return std::to_string(i); }));
  }
  ASSERT_EQ(model->Notices().size(), 20u);
  EXPECT_EQ(model->NoticeSentences().size(), 20u);
  EXPECT_EQ(model->Notices()[0], "1");
  EXPECT_EQ(model->Notices()[19], "20");

  // 600 characters are kept as they are, and a 601st is cut to 600 plus an ellipsis.
  const std::string exact(600, 'x');
  struct Case {
    std::string text;
    std::string shown;
  };
  // Newlines, tabs and zero-width spaces each become one space. A character outside the BMP
  // becomes two blanks, so space, emoji, space gives four spaces.
  const Case cases[] = {
      {exact, exact},
      {exact + "y", exact + "\u2026"},
      {"line one\nline two\t\u200b!", "line one line two  !"},
      {"a \u00e9 \u0416 \U0001F600 ok", "a \u00e9 \u0416    ok"},  // a surrogate pair is two blanks
  };
  for (const Case& c : cases) EXPECT_EQ(MainViewModel::Clean(c.text), c.shown);

  // A value from outside is shown as it is: its placeholders fill nothing.
  model->AddNotice(texts::Sentence::Format(&texts::Texts::DELETE_TITLE, "{0}{1}"));
  // WithLog renders the UNEXPECTED text with the log file's path.
  model->AddNotice(model->WithLog(&texts::Texts::UNEXPECTED));
  const std::string log_path = Utf8Of(log_.Path());
  // The argument "{0}{1}" is inserted literally between "Delete " and "?".
  EXPECT_EQ(model->Notices()[18], "Delete {0}{1}?");
  EXPECT_EQ(model->Notices()[19], "Something unexpected went wrong; details are in " + log_path);

  // A new language renders every stored sentence again. The two extra notices pushed out "1" and
  // "2", so the list now starts at "3".
  model->SetSelectedLanguage(&texts::kSpanish);
  EXPECT_EQ(model->Notices()[19], "Algo inesperado ha fallado; tienes los detalles en " + log_path);
  EXPECT_EQ(model->Notices()[18], "¿Eliminar {0}{1}?");
  EXPECT_EQ(model->Notices()[0], "3");
}

TEST_F(MainViewModelTest, LanguageChoiceIsSavedOnlyOnceThePickerIsConfirmed) {
  auto model = Make();
  Raised raised(*model);
  // Before the picker is confirmed, a choice changes the texts and raises T and PatchNotes, but
  // saves no settings file.
  model->SetSelectedLanguage(&texts::kSpanish);
  EXPECT_EQ(model->T().CODE, "es");
  EXPECT_TRUE(raised.Has("T"));
  EXPECT_TRUE(raised.Has("PatchNotes"));
  EXPECT_EQ(settings_.Language(), nullptr);
  EXPECT_FALSE(fs::exists(settings_.SettingsPath()));

  ASSERT_TRUE(model->ConfirmLanguageCommand().CanExecute());
  // Confirming hides the picker, saves the language, logs it as chosen and disables the command.
  model->ConfirmLanguageCommand().Execute();
  EXPECT_FALSE(model->LanguagePickerVisible());
  EXPECT_TRUE(model->MainVisible());
  EXPECT_FALSE(model->ConfirmLanguageCommand().CanExecute());
  EXPECT_EQ(settings_.Language(), &texts::kSpanish);
  EXPECT_NE(LogText().find(" language: es (chosen)\n"), std::string::npos);

  // Later choices are saved at once; none or the current one changes nothing.
  raised.Clear();
  // Null and the current language raise nothing; a different language after confirmation is saved
  // at once.
  model->SetSelectedLanguage(nullptr);
  model->SetSelectedLanguage(&texts::kSpanish);
  EXPECT_TRUE(raised.Names().empty());
  model->SetSelectedLanguage(&texts::kEnglish);
  EXPECT_EQ(settings_.Language(), &texts::kEnglish);
  EXPECT_EQ(model->LanguageCode(), "EN");

  // A saved language is used at once and the picker stays away.
  auto again = Make({test_support::Solmere()}, "es-ES");
  // The saved English wins over the es-ES culture, and the picker is not shown.
  EXPECT_EQ(again->T().CODE, "en");
  EXPECT_FALSE(again->LanguagePickerVisible());
}

TEST_F(MainViewModelTest, LanguageThatCannotBeSavedStaysInUseWithANotice) {
  auto model = Make();
  // Confirming first makes every later choice save at once, so the next choice attempts a save.
  model->ConfirmLanguageCommand().Execute();
  // The settings folder turns into a file: every save fails from now on.
  fs::remove_all(base_);
  { std::ofstream(base_) << "not a folder"; }
  // The failed save keeps Spanish in use, adds one notice in Spanish and logs the IOException.
  model->SetSelectedLanguage(&texts::kSpanish);
  EXPECT_EQ(model->T().CODE, "es");
  ASSERT_EQ(model->Notices().size(), 1u);
  EXPECT_EQ(model->Notices()[0], std::string(texts::kSpanish.LANGUAGE_NOT_SAVED));
  EXPECT_NE(LogText().find(" settings not saved: IOException: "), std::string::npos);
}

TEST_F(MainViewModelTest, CommandFailuresAreLoggedAndShownAsANotice) {
  auto model = Make();
  // A throwing link opener is caught. The command stays executable, adds one UNEXPECTED notice
  // with the log path, and logs the exception.
  model->OpenLink = [](const std::string&) -> bool { throw IOException("no browser"); };
  model->OpenWebsiteCommand().Execute();
  EXPECT_TRUE(model->OpenWebsiteCommand().CanExecute());
  ASSERT_EQ(model->Notices().size(), 1u);
  EXPECT_EQ(model->Notices()[0],
            "Something unexpected went wrong; details are in " + Utf8Of(log_.Path()));
  EXPECT_NE(LogText().find(" command failed: IOException: no browser\n"), std::string::npos);
}

TEST_F(MainViewModelTest, LinksOpenTheLanguagesAddressAndAreLogged) {
  auto model = Make();
  model->OpenWebsiteCommand().Execute();
  model->OpenDiscordCommand().Execute();
  ASSERT_EQ(opened_.size(), 2u);
  // The addresses come from the links of the current language, here English.
  EXPECT_EQ(opened_[0], TestConfig::Links(texts::kEnglish).Of(LauncherLink::Website));
  EXPECT_EQ(opened_[1], TestConfig::Links(texts::kEnglish).Of(LauncherLink::Discord));
  // An opener that returns false is logged as not opened, without a notice.
  model->OpenLink = [](const std::string&) { return false; };
  model->OpenNewsCommand().Execute();
  const std::string log = LogText();
  EXPECT_NE(log.find(" link: Website: opened in the player's browser\n"), std::string::npos);
  EXPECT_NE(log.find(" link: News: not opened\n"), std::string::npos);
}

}  // namespace
}  // namespace kova::core
