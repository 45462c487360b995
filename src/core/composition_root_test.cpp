#include "core/composition_root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <sstream>

#include "base/clock.h"
#include "base/files.h"
#include "base/path_text.h"
#include "base/signal.h"
#include "base/sleep.h"
#include "core/build_channel.h"
#include "core/start_up.h"
#include "game/discord_presence.h"
#include "game/elevated_start.h"
#include "game/game_branding.h"
#include "testkit/game/log_capture.h"
#include "testkit/tasks/manual_dispatcher.h"
#include "testkit/updater/test_folder.h"
#include "texts/languages.h"

namespace kova::core {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class CompositionRootTest : public ::testing::Test {
 protected:
  StartPlan Plan(std::optional<std::string> off) const {
    StartPlan plan;
    plan.per_user_folder = folder_.path() / "per-user";
    plan.exe_path = folder_.path() / "launcher" / "Telvora.Test";
    plan.language = "en";
    plan.notices = {texts::Sentence::Of(&texts::Texts::MAINTENANCE)};
    plan.self_update_off = std::move(off);
    plan.running_version = 44;
    return plan;
  }
  CompositionRoot::Seams Seams(std::optional<std::string> why_not = std::nullopt) {
    CompositionRoot::Seams seams;
    seams.why_not = [why_not] { return why_not; };
    seams.ui_culture = "en-GB";
    seams.timers = &timers_;
    return seams;
  }
  static std::string LogOf(CompositionRoot& root) {
    std::ifstream in(root.Log().Path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  updater::TestFolder folder_;
  testkit::ManualDispatcher dispatcher_;
  ManualClock clock_;
  TimerService timers_{clock_};
};

// Self-update off (every Linux start): the platform's do-nothing services, no preflight, the
// late switch in place of a background service, and the start notices shown.
TEST_F(CompositionRootTest, BuildsTheMainViewModelWithSelfUpdateOff) {
  CompositionRoot root(Plan("self-update runs on Windows only"), Seams("still not here"));
  EXPECT_EQ(root.ApplyOptions(), nullptr);
  EXPECT_EQ(root.Preflight(), nullptr);

  std::unique_ptr<MainViewModel> model = root.MakeMain();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->FolderAcl->Recheck(Utf8Of(folder_.path())), "");
  // The platform's own (do-nothing ones on Linux, the window and chat ones on Windows).
  EXPECT_NE(model->Branding, nullptr);
  EXPECT_NE(model->Presence, nullptr);
  EXPECT_EQ(model->SelfUpdates, nullptr);
  EXPECT_EQ(model->RunningVersion, 44);
  EXPECT_EQ(model->Servers().size(), BuildChannel::Streams().size());
  EXPECT_EQ(model->ClientFolder(), root.Settings().ClientFolder());
  ASSERT_EQ(model->Notices().size(), 1u);
  EXPECT_EQ(model->Notices()[0], texts::Texts::English().MAINTENANCE);

  // The first good check asks again; here the launcher still may not update itself.
  ASSERT_TRUE(model->FirstGoodCheck);
  model->FirstGoodCheck();
  EXPECT_EQ(model->SelfUpdates, nullptr);
  EXPECT_THAT(LogOf(root), HasSubstr("self-update: still off: still not here"));

  // Opening the window writes no start marker while self-update is off.
  root.MainOpened();
  EXPECT_FALSE(std::filesystem::exists(root.Settings().StateDirectory()));
}

// The saved account name is kept only when the account rules take it, in the start-up's settings
// and in the module's alike.
TEST_F(CompositionRootTest, TheSavedAccountFollowsTheAccountRules) {
  const std::pair<std::string, std::optional<std::string>> kCases[] = {
      {"Ann_01", "Ann_01"},
      {"my name", std::nullopt},
      {std::string(15, 'x'), std::nullopt},
      {"\u041f\u0440\u0438\u0432\u0435\u0442", std::nullopt},  // Cyrillic letters
  };
  for (const auto& [saved, kept] : kCases) {
    const StartPlan plan = Plan("self-update runs on Windows only");
    std::filesystem::create_directories(plan.per_user_folder);
    std::ofstream(plan.per_user_folder / "settings.json", std::ios::binary)
        << R"({"format":1,"account":")" << saved << R"("})";
    EXPECT_EQ(StartUp::Open(plan.per_user_folder, plan.exe_path).settings->Account(), kept)
        << saved;
    CompositionRoot root(plan, Seams());
    EXPECT_EQ(root.Settings().Account(), kept) << saved;
  }
}

// Self-update on with the start-time step done: the preflight is due and, as it has not found
// the kill switch, the main window gets the background self-update service.
TEST_F(CompositionRootTest, BuildsThePreflightAndTheBackgroundServiceWithSelfUpdateOn) {
  StartPlan plan = Plan(std::nullopt);
  plan.decision = updater::StartDecision{};  // nothing to do
  plan.preflight_due = true;
  CompositionRoot root(std::move(plan), Seams());
  ASSERT_NE(root.ApplyOptions(), nullptr);
  EXPECT_EQ(root.ApplyOptions()->running_version, 44);
  EXPECT_EQ(root.ApplyOptions()->per_user_dir, root.Settings().StateDirectory());
  SelfUpdatePreflight* preflight = root.Preflight();
  ASSERT_NE(preflight, nullptr);
  EXPECT_EQ(root.Preflight(), preflight);  // built once

  std::unique_ptr<MainViewModel> model = root.MakeMain();
  auto* runner = dynamic_cast<SelfUpdateRunner*>(model->SelfUpdates.get());
  ASSERT_NE(runner, nullptr);
  EXPECT_EQ(runner->Options().pointer_grace, std::chrono::seconds(10));
  EXPECT_EQ(runner->Options().content_hosts,
            std::vector<std::string>{std::string(BuildChannel::ContentHost())});
  EXPECT_FALSE(model->FirstGoodCheck);
}

// A staged launcher leaves the start-time step to the preflight; a step that swapped in another
// launcher or failed leaves nothing for it.
TEST_F(CompositionRootTest, PreflightIsDueAsTheStartUpDecided) {
  struct Case {
    const char* name;
    bool staged;
    std::optional<updater::StartOutcome> outcome;
    bool due;
  };
  const Case cases[] = {
      {"staged, not run", true, std::nullopt, true},
      {"nothing to do", false, updater::StartOutcome::NothingToDo, true},
      {"step failed", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartPlan plan = Plan(std::nullopt);
    plan.staged_waiting = c.staged;
    if (c.outcome) {
      plan.decision = updater::StartDecision{};
      plan.decision->outcome = *c.outcome;
    }
    CompositionRoot root(std::move(plan), Seams());
    EXPECT_EQ(root.Preflight() != nullptr, c.due);
  }
}

TEST_F(CompositionRootTest, AfterFirstGoodCheckTurnsSelfUpdateOnOnlyWhereAllowed) {
  struct Case {
    std::optional<std::string> why_not;
    std::string line;
    bool on;
  };
  const Case cases[] = {
      {"the launcher runs from the temporary folder",
       "self-update: still off: the launcher runs from the temporary folder", false},
      {std::nullopt, "self-update: on now that the launcher's folder is the player's own", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CompositionRoot root(Plan("self-update runs on Windows only"), Seams());
    std::unique_ptr<MainViewModel> model = root.MakeMain();
    ChannelService channel = ChannelService::Compiled();
    channel.content_host = "https://content.example.test/";
    CompositionRoot::AfterFirstGoodCheck(*model, root.Settings(), root.Log(), channel,
                                         [&c] { return c.why_not; });
    EXPECT_THAT(LogOf(root), HasSubstr(c.line));
    auto* runner = dynamic_cast<SelfUpdateRunner*>(model->SelfUpdates.get());
    ASSERT_EQ(runner != nullptr, c.on);
    if (!runner) continue;
    EXPECT_EQ(runner->Options().per_user_dir, root.Settings().StateDirectory());
    EXPECT_EQ(runner->Options().content_hosts,
              std::vector<std::string>{"https://content.example.test/"});
    EXPECT_EQ(runner->Options().running_version, SelfUpdateGate::RunningVersion());
    EXPECT_EQ(runner->Options().pointer_grace, std::chrono::seconds(10));
  }
}

// The entry's plain values: notices follow the window's language (English, else the first
// text, when the launcher did not send that language), and the decision comes across whole.
// Work still running on the root's pool at exit (a heartbeat that outlived its stop wait) may
// sleep on the root's own timers: the workers are joined while those timers still run.
TEST_F(CompositionRootTest, PoolWorkStillRunningAtExitSleepsOnLiveTimers) {
  Signal<bool> sleeping;
  std::atomic<bool> woke{false};
  {
    CompositionRoot::Seams seams = Seams();
    seams.timers = nullptr;  // the root's own, on the real clock
    CompositionRoot root(Plan("self-update runs on Windows only"), seams);
    TimerService& timers = root.Timers();
    root.Pool().Post([&] {
      sleeping.Set(true);
      Sleep(std::chrono::milliseconds(20), CancelToken::None(), timers);
      woke = true;
    });
    sleeping.Wait(CancelToken::None());
  }
  EXPECT_TRUE(woke);
}

TEST_F(CompositionRootTest, PlanOfReadsTheEntryValues) {
  const KovaUiText texts[] = {{"pl", "Uwaga"}, {"en", "Notice"}};
  const KovaUiText only_portuguese[] = {{"pt", "Aviso"}};
  const KovaUiNotice notices[] = {{texts, 2}, {only_portuguese, 1}};
  KovaUiStartDecision decision{static_cast<std::int32_t>(updater::StartOutcome::NothingToDo), 45,
                               "applied", 1};
  KovaUiStart start{};
  start.size = sizeof start;
  start.version = KOVA_UI_START_VERSION;
  start.per_user_folder = "/home/p/.local/share/Telvora/Launcher-test";
  start.exe_path = "";
  start.pack_path = "/tmp/client.zip";
  start.language = "pl";
  start.notices = notices;
  start.notice_count = 2;
  start.self_update_on = 0;
  start.self_update_off_reason = "self-update runs on Windows only";
  start.running_version = 44;
  start.decision = &decision;

  const StartPlan plan = CompositionRoot::PlanOf(start);
  EXPECT_EQ(Utf8Of(plan.per_user_folder), "/home/p/.local/share/Telvora/Launcher-test");
  EXPECT_TRUE(plan.exe_path.empty());
  EXPECT_EQ(Utf8Of(*plan.pack), "/tmp/client.zip");
  EXPECT_EQ(plan.self_update_off, "self-update runs on Windows only");
  ASSERT_EQ(plan.notices.size(), 2u);
  EXPECT_EQ(plan.notices[0](*texts::Texts::ForCode("pl")), "Uwaga");
  EXPECT_EQ(plan.notices[0](*texts::Texts::ForCode("es")), "Notice");
  EXPECT_EQ(plan.notices[1](texts::Texts::English()), "Aviso");
  ASSERT_TRUE(plan.decision);
  EXPECT_EQ(plan.decision->version, 45);
  EXPECT_EQ(plan.decision->message, "applied");
  EXPECT_TRUE(plan.decision->must_exit);
  EXPECT_FALSE(plan.preflight_due);

  start.pack_path = nullptr;
  start.self_update_on = 1;
  start.decision = nullptr;
  const StartPlan on = CompositionRoot::PlanOf(start);
  EXPECT_FALSE(on.pack);
  EXPECT_FALSE(on.self_update_off);
  EXPECT_FALSE(on.decision);
}

// The launcher's file is the one the executable's entry found before anything else ran: a file
// put in its place afterwards (during the start-time update check, before the main window and
// its services are made) is not started elevated.
TEST_F(CompositionRootTest, OnlyTheFileFoundAtTheProcessStartIsStartedElevated) {
  class RecordingShell final : public game::IElevatedStart {
   public:
    game::StartResult StartOnStaThread(const game::StartRequest& request) override {
      files.push_back(request.file);
      return game::StartResult::Failed(0, "recorded");
    }
    std::vector<std::string> files;
  };
  const std::filesystem::path exe = folder_.Touch("launcher/Telvora.exe", "the launcher");
  const StartUp::Image image = StartUp::ImageOf(exe);
  StartUp::Decided decided;
  decided.exe_path = image.path;
  decided.exe_identity = image.identity;
  const StartUp::Opened opened = StartUp::Open(folder_.path() / "per-user", exe);
  StartUp::EntryStorage storage;
  KovaUiStart start = StartUp::EntryValues(opened, decided, storage);
  const game::StartRequest request{Utf8Of(exe), "--register-tpm", "", "runas", 0};

  auto shell = std::make_shared<RecordingShell>();
  testkit::LogCapture log;
  CompositionRoot::ElevatedStartOf(CompositionRoot::PlanOf(start), shell, log.Log())
      ->StartOnStaThread(request);
  EXPECT_EQ(shell->files.size(), 1u);

  files::RenameReplace(folder_.Touch("launcher/swapped.exe", "the launcher"), exe);
  const game::StartResult refused =
      CompositionRoot::ElevatedStartOf(CompositionRoot::PlanOf(start), shell, log.Log())
          ->StartOnStaThread(request);
  EXPECT_THAT(refused.message, HasSubstr("was replaced since the launcher started"));
  EXPECT_EQ(shell->files.size(), 1u);

  // An entry of a launcher that knew no identity yet: nothing is started elevated.
  start.size = offsetof(KovaUiStart, exe_identity);
  start.version = 1;
  EXPECT_FALSE(CompositionRoot::PlanOf(start).exe_identity);
}

}  // namespace
}  // namespace kova::core
