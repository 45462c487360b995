/*
 * These tests drive MainViewModel through a shared fixture that provides settings, a log, a fake
 * clock, a dispatcher and timers. The chooser tests render the entries as strings to check
 * grouping, the chosen mark, world fallback, saved settings and what a server switch clears. The
 * opening tests set the launch and opening instants, then advance the fake clock and run the
 * dispatcher. They check that the armed waits fire at minute boundaries or clamped days, re-arm
 * themselves and leave no timers behind.
 */
#include <gtest/gtest.h>

#include "core/main_view_model.h"
#include "testkit/core/main_view_model_test_support.h"
#include "texts/languages.h"

namespace kova::core {
namespace {

using namespace std::chrono_literals;
using test_support::Raised;
using Strings = std::vector<std::string>;

class ChooserTest : public ::testing::Test, public test_support::ViewModelFixture {
 protected:
  // Each entry is rendered as "[group] " when its header shows, then its name, then "*" when
  // chosen, so a grouped chosen world reads "[Solmere] Aden*".
  static Strings Entries(const MainViewModel& model) {
    Strings out;
    for (const auto& entry : model.ChooserEntries()) {
      out.push_back((entry->HeaderVisible() ? "[" + entry->GroupName() + "] " : "") +
                    entry->Name() + (entry->Chosen() ? "*" : ""));
    }
    return out;
  }
  static std::shared_ptr<ChooserEntry> Entry(const MainViewModel& model, std::size_t i) {
    // Returns the shared pointer itself, so the tests can check by identity that an entry survived
    // a refresh.
    return model.ChooserEntries()[i];
  }
};

TEST_F(ChooserTest, OneServerShowsItsWorldsAndTheChoiceIsSaved) {
  auto model = Make();
  // With no world list, the single server is one chosen entry and has no header.
  EXPECT_EQ(Entries(*model), Strings{"Solmere*"});
  model->SetPhase(LauncherPhase::Ready);
  model->SetWorlds(WorldsOf({{"aden", "Aden", 1}, {"giran", "{1} Giran", 2}}));
  // No world was saved, so SetWorlds falls back to the first world.
  EXPECT_EQ(Entries(*model), (Strings{"Aden*", "{1} Giran"}));
  EXPECT_EQ(model->HeroTitle(), "Aden");
  EXPECT_FALSE(settings_.World().has_value());  // shown, not chosen by the player

  const auto giran = Entry(*model, 1);
  ASSERT_TRUE(giran->ChooseCommand().CanExecute());
  // The entry is on the selected server, so ChooseAsync goes through SetSelectedWorld, which saves
  // and logs the world.
  giran->ChooseCommand().Execute();
  EXPECT_EQ(Entries(*model), (Strings{"Aden", "{1} Giran*"}));
  EXPECT_EQ(giran->ChosenLabel(), "chosen");
  EXPECT_EQ(model->ChooserText(), "{1} Giran");
  EXPECT_EQ(settings_.World(), "giran");
  EXPECT_NE(LogText().find(" world: giran (chosen)\n"), std::string::npos);

  // The world name from the signed list fills no placeholder.
  model->SetCurrentHead(HeadOf());
  EXPECT_EQ(model->PillText(), "{1} Giran is open");
  // Show switches language in place, so the pill and the chosen label are rendered again; English
  // is restored for the checks that follow.
  model->Show(texts::kSpanish);
  EXPECT_EQ(model->PillText(), "{1} Giran está abierto");
  EXPECT_EQ(giran->ChosenLabel(), "elegido");
  model->Show(texts::kEnglish);

  // The same list again keeps the entries; a world in maintenance shows and stops Play.
  Raised raised(*model);
  model->SetWorlds(WorldsOf({{"aden", "Aden", 1}, {"giran", "{1} Giran", 2}}));
  // The identical list keeps both the world items and the chooser entry object.
  EXPECT_EQ(Entry(*model, 1), giran);
  // The head marks giran as in maintenance, which ChosenWorldDown reports, so the pill turns bad
  // and CanPlay turns false.
  model->SetCurrentHead(HeadOf(false, {{"giran", "maintenance"}}));
  EXPECT_TRUE(model->WorldMaintenanceVisible());
  EXPECT_EQ(model->PillText(), "{1} Giran is in maintenance");
  EXPECT_FALSE(model->PillGood());
  EXPECT_FALSE(model->CanPlay());

  // A saved world the new list lacks falls back to the first, without writing.
  model->SetWorlds(WorldsOf({{"oren", "Oren", 3}}));
  EXPECT_EQ(Entries(*model), Strings{"Oren*"});
  // The fallback went through SetWorld, so the saved world is untouched.
  EXPECT_EQ(settings_.World(), "giran");
}

TEST_F(ChooserTest, TwoServersAreGroupedAndSwitchingForgetsTheOldServer) {
  auto model = Make({test_support::Solmere(), test_support::Veyra()});
  model->SetPhase(LauncherPhase::Ready);
  model->SetWorlds(WorldsOf({{"aden", "Aden", 1}, {"giran", "Giran", 2}}));
  model->SetCurrentHead(HeadOf(true));
  // Two servers group the chooser. Solmere expands to its worlds while Veyra stays a single entry
  // with a header. The head given here puts the pill into maintenance.
  EXPECT_EQ(Entries(*model), (Strings{"[Solmere] Aden*", "Giran", "[Veyra] Veyra"}));
  EXPECT_EQ(model->PillText(), "Aden is in maintenance");

  // Refused while busy: the marks stay where they belong.
  model->SetPhase(LauncherPhase::Busy);
  // While busy, the command cannot execute, and a direct ChooseAsync returns false through its
  // refresh path without moving the server.
  EXPECT_FALSE(Entry(*model, 2)->ChooseCommand().CanExecute());
  Task<bool> refused = model->ChooseAsync(Entry(*model, 2));
  EXPECT_FALSE(refused.Result());
  EXPECT_EQ(model->SelectedServer().Id(), "solmere");

  model->SetPhase(LauncherPhase::Ready);
  // Switching forgets the old world list, so Solmere collapses to one entry while the headers
  // remain.
  Entry(*model, 2)->ChooseCommand().Execute();
  EXPECT_EQ(model->SelectedServer().Id(), "veyra");
  EXPECT_EQ(Entries(*model), (Strings{"[Solmere] Solmere", "[Veyra] Veyra*"}));
  EXPECT_EQ(settings_.Server(), "veyra");
  // The head, the maintenance flag and the worlds of the old server are all cleared by
  // SetServerAsync.
  EXPECT_FALSE(model->CurrentHead().has_value());
  EXPECT_FALSE(model->HeadMaintenance());
  EXPECT_FALSE(model->Worlds().has_value());
  EXPECT_TRUE(model->WorldItems().empty());
  EXPECT_EQ(model->HeroTitle(), "Veyra");
  EXPECT_NE(LogText().find(" server: veyra (chosen)\n"), std::string::npos);

  // Choosing the chosen server again changes nothing.
  EXPECT_TRUE(model->ChooseAsync(Entry(*model, 1)).Result());
  EXPECT_EQ(Entries(*model), (Strings{"[Solmere] Solmere", "[Veyra] Veyra*"}));
}

class OpeningTest : public ::testing::Test, public test_support::ViewModelFixture {
 protected:
  // Seeds an account, alice, so that PlayAs has an account to name.
  OpeningTest() { Seed({{"alice", ""}}); }
};

TEST_F(OpeningTest, CountdownTicksWithTheMinuteAndOpensAtTheLaunchInstant) {
  auto model = Make();
  model->SetPhase(LauncherPhase::Ready);
  model->SetCurrentHead(HeadOf());
  // With no instants set the state is Open and no wait is armed.
  EXPECT_EQ(model->OpeningState(), Opening::Open);
  EXPECT_EQ(model->PillText(), "Solmere is open");
  EXPECT_FALSE(model->NextOpeningWait().has_value());

  const UtcTime now = clock_.UtcNow();
  // The launch is 1 h 30 min 20 s away, so the eyebrow cuts the 20 s and the wait aims at the
  // minute boundary plus the slack.
  model->SetOpeningTimes(std::nullopt, now + 1h + 30min + 20s);
  EXPECT_EQ(model->HeroEyebrow(), "Launch in 0d 1h 30m");
  EXPECT_EQ(model->HeroLine(), std::string(texts::kEnglish.HERO_LINE_BETA));
  EXPECT_EQ(model->PillText(), "Beta live");
  EXPECT_TRUE(model->PillGood());
  // During the countdown the player may already play.
  EXPECT_EQ(model->PlayAs(), "as alice");
  EXPECT_TRUE(model->CanPlay());
  EXPECT_EQ(model->NextOpeningWait(), Duration(20s + 100ms));
  ASSERT_TRUE(model->OpeningWait().Valid());

  Raised raised(*model);
  // After 20 s, 100 ms of the wait remain, so nothing has fired yet.
  clock_.Advance(20s);
  dispatcher_.RunAll();
  EXPECT_EQ(model->HeroEyebrow(), "Launch in 0d 1h 30m");
  EXPECT_FALSE(raised.Has("HeroEyebrow"));
  // Crossing the slack fires the wait, which drops the minute and raises the eyebrow.
  clock_.Advance(100ms);
  dispatcher_.RunAll();
  EXPECT_TRUE(raised.Has("HeroEyebrow"));
  EXPECT_EQ(model->HeroEyebrow(), "Launch in 0d 1h 29m");
  model->Show(texts::kSpanish);
  EXPECT_EQ(model->HeroEyebrow(), "Lanzamiento en 0 d 1 h 29 min");
  model->Show(texts::kEnglish);

  // The re-armed timer walks every minute down to the launch, then stops.
  for (int minute = 0; minute < 90 && model->OpeningState() != Opening::Open; ++minute) {
    clock_.Advance(1min);
    dispatcher_.RunAll();
  }
  EXPECT_EQ(model->OpeningState(), Opening::Open);
  EXPECT_EQ(model->HeroEyebrow(), "Interlude · x0.8 · permanent");
  EXPECT_EQ(model->PillText(), "Solmere is open");
  // Once Open, no task is stored and no timer is left pending.
  EXPECT_FALSE(model->OpeningWait().Valid());
  EXPECT_EQ(timers_.PendingCount(), 0u);
}

TEST_F(OpeningTest, BeforeTheOpeningPlayWaitsAndWaitsAreClamped) {
  auto model = Make();
  model->SetPhase(LauncherPhase::Ready);
  model->SetCurrentHead(HeadOf());
  const UtcTime now = clock_.UtcNow();
  // The opening is three days away and the launch a little over five days away, so the state
  // starts as NotYet.
  model->SetOpeningTimes(now + 3 * 24h, now + 5 * 24h + 2h + 3min + 300ms);
  EXPECT_EQ(model->OpeningState(), Opening::NotYet);
  EXPECT_EQ(model->HeroEyebrow(), std::string(texts::kEnglish.HERO_BETA_SOON));
  EXPECT_EQ(model->PillText(), "Opens 1 December");
  EXPECT_FALSE(model->PillGood());
  EXPECT_EQ(model->PlayAs(), "Opens 1 December, 18:00 UTC");
  EXPECT_FALSE(model->CanPlay());
  // Before the opening, neither CanPlay nor the command allows a start.
  EXPECT_FALSE(model->PlayCommand().CanExecute());
  EXPECT_EQ(model->NextOpeningWait(), Duration(24h));  // 3 days made 1 day

  // Days pass through the armed waits; the opening passes while the window is open.
  for (int day = 0; day < 3; ++day) {
    clock_.Advance(24h);
    dispatcher_.RunAll();
  }
  EXPECT_EQ(model->OpeningState(), Opening::CountingDown);
  EXPECT_EQ(model->HeroEyebrow(), "Launch in 2d 2h 3m");
  EXPECT_TRUE(model->PlayCommand().CanExecute());
  EXPECT_EQ(model->NextOpeningWait(), Duration(1s));  // 0.4 s made 1 second

  // A newer schedule voids the older wait; closing cancels the armed one quietly.
  model->SetOpeningTimes(std::nullopt, std::nullopt);
  // With both instants cleared the state is Open, so ScheduleOpening stores no task.
  EXPECT_FALSE(model->OpeningWait().Valid());
  // The earlier wait's generation is outdated, so its firing changes nothing.
  clock_.Advance(1s);
  dispatcher_.RunAll();
  // Cancelling ends the armed wait through OperationCancelled without raising, and no timer stays
  // pending.
  model->Cancellation().Cancel();
  dispatcher_.RunAll();
  EXPECT_EQ(timers_.PendingCount(), 0u);
}

}  // namespace
}  // namespace kova::core
