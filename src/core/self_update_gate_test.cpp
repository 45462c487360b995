/*
 * Tests version parsing, the order of WhyNot's reasons, which start outcomes become notices, how
 * failing start-time steps are logged, and when the preflight sees a staged launcher waiting.
 * WhyNot runs with fake probes that record each folder they are asked about, so a case can show
 * whether the place check reached the probe. The later tests build real state folders in a
 * TestFolder, along with a staged pointer from the release test kit.
 */
#include "core/self_update_gate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/crypto/crypto.h"
#include "base/path_text.h"
#include "core/build_channel.h"
#include "core/self_update_preflight.h"
#include "testkit/release/release_builder.h"
#include "testkit/updater/test_folder.h"
#include "texts/languages.h"
#include "updater/state/self_update_state.h"

namespace kova::core {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using updater::StartDecision;
using updater::StartOutcome;

// '9007199254740991' is the largest text accepted; one more, zero, empty, signed, spaced,
// comma-separated and int64-overflowing text all give 0.
TEST(SelfUpdateGateTest, VersionIsPlainDigitsWithinTheSafeRange) {
  struct Case {
    const char* text;
    std::int64_t version;
  };
  for (const Case& c :
       {Case{"44", 44}, Case{"1", 1}, Case{"9007199254740991", 9007199254740991},
        Case{"9007199254740992", 0}, Case{"0", 0}, Case{"", 0}, Case{"+44", 0}, Case{"-1", 0},
        Case{" 44", 0}, Case{"4,4", 0}, Case{"99999999999999999999", 0}}) {
    EXPECT_EQ(SelfUpdateGate::ParseVersion(c.text), c.version) << c.text;
  }
  // The test build compiles in version 44, the same version the later options use.
  EXPECT_EQ(SelfUpdateGate::RunningVersion(), 44);
}

// Windows paths as text: the rules are the same on every platform.
TEST(SelfUpdateGateTest, WhyNotGivesTheFirstReason) {
  updater::TestFolder folder;
  const fs::path local = folder.path() / "Local";
  const fs::path temp = local / "Temp";
  const fs::path games = folder.path() / "Games";
  std::vector<fs::path> asked;
  // own accepts every folder and foreign refuses every folder; both record the folder they are
  // given in asked.
  const SelfUpdateGate::PlaceProbe own = [&](const fs::path& f) -> std::optional<std::string> {
    asked.push_back(f);
    return std::nullopt;
  };
  const SelfUpdateGate::PlaceProbe foreign = [&](const fs::path& f) -> std::optional<std::string> {
    asked.push_back(f);
    return "it holds other files and no client";
  };
  // An exe under the per-user folder, which passes the place check without asking the probe.
  const fs::path in_local = local / "Telvora" / "Telvora.exe";
  struct Case {
    const char* name;
    bool windows;
    bool elevated;
    std::int64_t version;
    fs::path exe;
    fs::path local;
    const SelfUpdateGate::PlaceProbe* probe;
    std::optional<std::string> reason;
  };
  // Each case makes one check fail or lets all pass; 'not Windows' is also elevated, so the
  // platform reason shows that it comes first.
  const Case cases[] = {
      {"not Windows", false, true, 0, {}, {}, &own, "self-update runs on Windows only"},
      {"elevated",
       true,
       true,
       0,
       {},
       {},
       &own,
       "the launcher runs elevated; it never updates itself then (per user, never elevated)"},
      {"no version", true, false, 0, in_local, local, &own, "no launcher version is compiled in"},
      {"no exe", true, false, 44, {}, local, &own, "the launcher's own exe is unknown"},
      {"not an exe", true, false, 44, local / "Telvora.ex", local, &own,
       "the launcher's own exe is unknown"},
      {"no local folder",
       true,
       false,
       44,
       in_local,
       {},
       &own,
       "there is no per-user application data folder"},
      {"under the local folder, upper-case .EXE", true, false, 44, local / "T" / "TELVORA.EXE",
       local, &foreign, std::nullopt},
      {"in the temporary folder", true, false, 44, temp / "x" / "Telvora.exe", local, &own,
       "the launcher runs from " + Utf8Of(temp / "x" / "Telvora.exe") +
           ", in the temporary folder " + Utf8Of(temp)},
      {"a game folder of the player's own", true, false, 44, games / "Telvora.exe", local, &own,
       std::nullopt},
      {"a foreign folder", true, false, 44, games / "Telvora.exe", local, &foreign,
       "the launcher runs from " + Utf8Of(games / "Telvora.exe") + ", outside the player's own " +
           Utf8Of(local) +
           "\\, and its folder is not a game folder of the player's own: it "
           "holds other files and no client"},
  };
  // The upper-case .EXE case uses the refusing probe but is accepted, because an exe under the
  // per-user root never reaches the probe.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    // The same temporary folder, under Local, is passed to every case.
    EXPECT_EQ(
        SelfUpdateGate::WhyNot(c.windows, c.elevated, c.version, c.exe, c.local, temp, *c.probe),
        c.reason);
    // Only the two cases named 'a ...' lie outside both roots, so only they reach the probe, each
    // time with the Games folder.
    if (std::string(c.name).starts_with("a ")) {
      EXPECT_EQ(asked, std::vector<fs::path>{games});
    } else {
      EXPECT_TRUE(asked.empty());  // the folder is asked about only outside the local folder
    }
  }
}

// RolledBack gives the set-aside text, StagedRefused and SwapFailed the failure text, and the
// other outcomes none; no notice compares as the empty string.
TEST(SelfUpdateGateTest, OnlyFailedInstallsBecomeNotices) {
  const texts::Texts& en = texts::Texts::English();
  struct Case {
    StartOutcome outcome;
    std::string_view notice;
  };
  for (const Case& c :
       {Case{StartOutcome::RolledBack, en.SELF_UPDATE_SET_ASIDE},
        Case{StartOutcome::StagedRefused, en.SELF_UPDATE_FAILED},
        Case{StartOutcome::SwapFailed, en.SELF_UPDATE_FAILED}, Case{StartOutcome::NothingToDo, ""},
        Case{StartOutcome::HandedOver, ""}, Case{StartOutcome::OnTrial, ""}}) {
    const auto notice = SelfUpdateGate::NoticeFor(StartDecision{c.outcome});
    // A notice is turned into text by calling it with a language's texts.
    EXPECT_EQ(notice ? (*notice)(en) : "", c.notice) << updater::NameOf(c.outcome);
  }
}

TEST(SelfUpdateGateTest, AFailingStartStepIsLoggedAndTheStartGoesOn) {
  updater::TestFolder folder;
  // A file where the state folder belongs makes both steps fail with an IOException, as the
  // expected log lines show.
  folder.Touch("state", "a file where the state folder belongs");
  // Any start attempt throws a logic_error, which is a different exception from the IOException
  // the log must show.
  class NoStarts final : public updater::IExeStarter {
   public:
    std::unique_ptr<updater::IStartedExe> Start(const fs::path&) override {
      throw std::logic_error("not started");
    }
  } starter;
  updater::SelfUpdateApplyOptions options(folder.path() / "state", TestConfig::Trust(), 44,
                                          folder.path() / "Telvora.exe", starter);
  LauncherLog log(folder.path());
  std::vector<texts::Sentence> notices;
  // RunAtStart returns nullopt and adds no notice, and MarkStarted must return without throwing.
  EXPECT_FALSE(SelfUpdateGate::RunAtStart(options, log, notices));
  SelfUpdateGate::MarkStarted(options, log);
  EXPECT_TRUE(notices.empty());
  std::ifstream in(log.Path());
  std::stringstream text;
  text << in.rdbuf();
  // Each log line reads as the area, a colon, then the message with the exception's description.
  EXPECT_THAT(text.str(), HasSubstr("self-update: the start-time step failed: IOException: "));
  EXPECT_THAT(text.str(), HasSubstr("self-update: writing the start marker failed: IOException: "));
}

// A staged launcher waiting forces the preflight; otherwise only NothingToDo runs it. Only Killed
// turns the background check off, and HandedOver exits while NotApplied does not.
TEST(SelfUpdatePreflightTest, RunsWhenAStagedLauncherWaitsOrTheStepHadNothingToDo) {
  EXPECT_TRUE(SelfUpdatePreflight::ShouldRun(std::nullopt, true));
  EXPECT_FALSE(SelfUpdatePreflight::ShouldRun(std::nullopt, false));
  EXPECT_TRUE(SelfUpdatePreflight::ShouldRun(StartDecision{StartOutcome::NothingToDo}, false));
  EXPECT_FALSE(SelfUpdatePreflight::ShouldRun(StartDecision{StartOutcome::OnTrial}, false));
  EXPECT_TRUE(SelfUpdatePreflight::BackgroundCheckWanted(std::nullopt));
  EXPECT_TRUE(SelfUpdatePreflight::BackgroundCheckWanted(PreflightResult{}));
  EXPECT_FALSE(
      SelfUpdatePreflight::BackgroundCheckWanted(PreflightResult{PreflightOutcome::Killed}));
  EXPECT_TRUE(PreflightResult{PreflightOutcome::HandedOver}.Exit());
  EXPECT_FALSE(PreflightResult{PreflightOutcome::NotApplied}.Exit());
}

TEST(SelfUpdatePreflightTest, AStagedLauncherWaitsUnlessThisProcessIsTheOneOnTrial) {
  updater::TestFolder folder;
  class NoStarts final : public updater::IExeStarter {
   public:
    std::unique_ptr<updater::IStartedExe> Start(const fs::path&) override { return nullptr; }
  } starter;
  const fs::path exe = folder.Touch("Telvora.exe", "running exe");
  updater::SelfUpdateApplyOptions options(folder.path() / "state", TestConfig::Trust(), 44, exe,
                                          starter);
  // Before any state exists StagedWaiting is false and creates no self-update folder.
  EXPECT_FALSE(SelfUpdatePreflight::StagedWaiting(options));
  EXPECT_FALSE(files::Exists(folder.path() / "state" / "self-update"));  // nothing created

  // Creating the state object sets up the state folder, yet nothing is staged, so StagedWaiting is
  // still false.
  updater::SelfUpdateState state(folder.path() / "state");
  EXPECT_FALSE(SelfUpdatePreflight::StagedWaiting(options));  // nothing staged
  // A pointer to version 45, one above the running 44, is staged; with no trial recorded the
  // staged launcher waits.
  testkit::PointerSpec wanted;
  wanted.version = 45;
  const testkit::BuiltPointer pointer = testkit::BuildPointer(wanted);
  state.SaveStagedPointer(pointer.pointer, pointer.signature);
  EXPECT_TRUE(SelfUpdatePreflight::StagedWaiting(options));  // no trial

  struct Case {
    const char* name;
    std::int64_t trial_version;
    std::string trial_hash;
    bool waits;
  };
  // The trial counts as this process when its version is 44 or its hash matches the running exe's
  // contents; only a trial of another version with another hash lets the staged launcher wait.
  for (const Case& c : {Case{"this version on trial", 44, Sha256Hex("other"), false},
                        Case{"this exe on trial", 43, Sha256Hex("running exe"), false},
                        Case{"another exe on trial", 43, Sha256Hex("other"), true}}) {
    SCOPED_TRACE(c.name);
    state.SaveTrial(
        {c.trial_version, c.trial_hash, Sha256Hex("previous"), 1, updater::TrialPhase::Started, 0});
    EXPECT_EQ(SelfUpdatePreflight::StagedWaiting(options), c.waits);
  }
  // A damaged trial file also makes the staged launcher wait.
  folder.Touch("state/self-update/trial", "damaged");
  EXPECT_TRUE(SelfUpdatePreflight::StagedWaiting(options));
}

}  // namespace
}  // namespace kova::core
