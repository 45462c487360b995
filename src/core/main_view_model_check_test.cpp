/*
 * Tests the model's check flow against the real updater serving from the fixture's TLS host, or
 * against scripted runs, pre-installs, folder-permission answers and self-update services. Each
 * test drives the model through the fixture's dispatcher until a task ends, then reads phase,
 * texts, notices and the log. TestRunner stands between the model and the updater: it counts runs,
 * records folders and pre-install heads, and returns a scripted task when one is set. Held runs
 * end only on cancellation, so a test can feed progress reports and then close the model's token.
 * State such as published releases and client files carries across the steps of one test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "acl/folder_acls.h"
#include "base/path_text.h"
#include "core/build_channel.h"
#include "core/main_view_model.h"
#include "testkit/core/main_view_model_test_support.h"
#include "testkit/platform/under_wine.h"
#include "testkit/updater/update_run_test_support.h"
#include "updater/documents/updater_errors.h"

namespace kova::core {
namespace {

using acl::FolderProtection;
using test_support::ScriptedFolderAcl;
using test_support::ScriptedSelfUpdates;
using updater::CheckMode;
using updater::UpdateProgress;
using updater::UpdateStage;

// Lets the progress rows read as MB amounts: 3 * kMiB of 4 * kMiB renders "3.0 of 4.0 MB".
constexpr std::int64_t kMiB = 1048576;

// The real updater over the fixture's TLS host, with the fixture's test settings; a run or a
// pre-install may be scripted instead.
class TestRunner final : public IUpdateRunner {
 public:
  using Run_ = std::function<Task<updater::UpdateResult>(ProgressSink, CancelToken)>;
  using PreInstall_ = std::function<Task<updater::PreInstallResult>(updater::Head, CancelToken)>;

  // hosts_ points at the fixture that owns this runner, so it is valid for the runner's whole
  // life.
  TestRunner(UpdaterPlace place, updater::UpdateRunFixture& hosts)
      : real_(std::move(place), nullptr, std::nullopt), hosts_(&hosts) {}

  // Starts from the real options, so the folder and server fields come from the model, then
  // replaces every network field with the fixture's online or offline set.
  updater::UpdaterOptions Options(const std::string& client_folder,
                                  const GameServer* server) const override {
    updater::UpdaterOptions options = real_.Options(client_folder, server);
    updater::UpdaterOptions test = offline ? hosts_->OfflineOptions() : hosts_->Options();
    options.HeadHosts = test.HeadHosts;
    options.ContentHosts = test.ContentHosts;
    options.Stream.reset();
    options.CaFile = test.CaFile;
    options.Clock = test.Clock;
    options.HostTimeout = test.HostTimeout;
    options.HeadGrace = test.HeadGrace;
    options.ChunkBackoff = test.ChunkBackoff;
    options.ChunkBudget = test.ChunkBudget;
    return options;
  }
  // The run is counted before dispatching, so tests waiting on runs == 1 see scripted and real
  // runs alike.
  Task<updater::UpdateResult> Run(updater::UpdaterOptions options, CheckMode mode,
                                  ProgressSink progress, CancelToken token) override {
    ++runs;
    folders.push_back(options.ClientFolder);
    if (run) return run(std::move(progress), std::move(token));
    return real_.Run(std::move(options), mode, std::move(progress), std::move(token));
  }
  Task<updater::PreInstallResult> PreInstall(updater::UpdaterOptions options, updater::Head head,
                                             CancelToken token) override {
    // Every head handed to PreInstall is recorded, even when a script handles the call.
    pre_installs.push_back(head);
    if (pre_install) return pre_install(std::move(head), std::move(token));
    return real_.PreInstall(std::move(options), std::move(head), std::move(token));
  }

  // When true, Options returns the fixture's offline hosts, so every host is unreachable.
  bool offline = false;
  Run_ run;
  PreInstall_ pre_install;
  int runs = 0;
  std::vector<std::string> folders;
  std::vector<updater::Head> pre_installs;

 private:
  UpdaterRunner real_;
  updater::UpdateRunFixture* hosts_;
};

// A task that ends only when `token` is cancelled; the registration is kept in `keep`.
template <typename T>
Task<T> UntilCancelled(const CancelToken& token, std::vector<CancelRegistration>& keep) {
  // The task ends only by being cancelled, so an awaiting check ends through the model's
  // cancellation path.
  TaskCompletion<T> done;
  keep.push_back(token.OnCancel([done]() mutable { done.SetCancelled(); }));
  return done.GetTask();
}

class CheckFlowTest : public ::testing::Test,
                      public test_support::ViewModelFixture,
                      public updater::UpdateRunFixture {
 protected:
  // The runner must exist before Make so the model is built with it as updates_. The ACL is
  // attached afterwards; by default it answers AlreadyProtected.
  CheckFlowTest() {
    runner_ = std::make_shared<TestRunner>(
        UpdaterPlace{&pool_, Utf8Of(StateFolder()), updater::TestTrust(), {}, {}}, *this);
    updates_ = runner_;
    settings_.SetClientFolder(Utf8Of(Client()));
    model_ = Make();
    model_->FolderAcl = acl_;
  }

  // Publishes release `version` (a game file and a world list) under a head issued `step`
  // seconds after the test epoch.
  void PublishVersion(std::int64_t version, int step = 0, bool kill = false,
                      std::string worlds = testkit::BuildWorldList()) {
    // The game file's content carries the version, so Read("system/l2.exe") shows which release is
    // installed.
    testkit::ManifestSpec wanted;
    wanted.version = version;
    wanted.files = {{"system/l2.exe", "the game " + std::to_string(version)},
                    {std::string(updater::WorldList::kPath), std::move(worlds)}};
    Publish(testkit::BuildRelease(wanted), step, kill);
  }
  void Check(CheckMode mode = CheckMode::Simple, bool pre_install = false) {
    // Runs the dispatcher until the check ends, rethrows any failure through Result, then drains
    // reports still queued.
    Task<void> check = model_->CheckAsync(mode, pre_install);
    ASSERT_TRUE(dispatcher_.RunUntil([&] { return check.IsDone(); }));
    check.Result();
    dispatcher_.RunAll();
  }
  // Where an update run blocks until the test goes on: the sink it was handed.
  IUpdateRunner::ProgressSink HoldRun() {
    // The sink exists only once the run starts, so the returned forwarder reads it through a
    // shared slot. The run never ends until the model's token is cancelled.
    auto sink = std::make_shared<IUpdateRunner::ProgressSink>();
    runner_->run = [this, sink](IUpdateRunner::ProgressSink progress, CancelToken token) {
      *sink = std::move(progress);
      return UntilCancelled<updater::UpdateResult>(token, keep_);
    };
    held_ = model_->CheckAsync(CheckMode::Simple, false);
    EXPECT_TRUE(dispatcher_.RunUntil([&] { return runner_->runs == 1; }));
    return [sink](const UpdateProgress& report) { (*sink)(report); };
  }
  std::size_t Count(std::string_view text) const {
    const std::string log = LogText();
    std::size_t n = 0;
    // Searching again from at + 1 counts every occurrence, overlapping ones included.
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  std::string Quarantine() const { return Utf8Of(Client() / ".kova-quarantine"); }

  // Two workers, so the blocking ACL or self-update call and the updater's own pool work do not
  // wait on a single thread.
  ThreadPool pool_{2};
  std::shared_ptr<TestRunner> runner_;
  std::shared_ptr<ScriptedFolderAcl> acl_ = std::make_shared<ScriptedFolderAcl>(
      std::vector{ScriptedFolderAcl::Gives(FolderProtection::AlreadyProtected)});
  std::unique_ptr<MainViewModel> model_;
  std::vector<CancelRegistration> keep_;
  Task<void> held_;
};

TEST_F(CheckFlowTest, OutcomesOfRealRunsBecomePhaseTextsWorldsAndRelease) {
  const std::string notes = "Welcome to the new season.\nEnjoy.";
  const std::string up_to_date = "The game is up to date.";
  struct Step {
    std::string name;
    std::function<void()> before;
    CheckMode mode;
    LauncherPhase phase;
    std::string status;
    std::string warning;
    std::string patch_notes;
    std::optional<std::int64_t> release;
    std::string check_line;
  };
  // The steps share one client folder and host tree, so each step's check starts from the state
  // the step before left.
  const Step steps[] = {
      {"first install", [&] { PublishVersion(1); }, CheckMode::Simple, LauncherPhase::Ready,
       "The game was updated.", "", notes, 1, "check: Updated (release 1); "},
      {"nothing new", [] {}, CheckMode::Simple, LauncherPhase::Ready, up_to_date, "", notes, 1,
       "check: UpToDate (release 1); "},
      {"a damaged file", [&] { Write("system/l2.exe", "changed"); }, CheckMode::Full,
       LauncherPhase::Ready, "Changed or missing game files were restored.", "", notes, 1,
       "check: Repaired (release 1); "},
      {"no host answers", [&] { runner_->offline = true; }, CheckMode::Simple, LauncherPhase::Ready,
       up_to_date,
       "No update server could be reached. Your game files were checked against the last "
       "verified release.",
       "Patch notes are not available right now.", 1, "; no head: every host unreachable"},
      {"the kill switch",
       [&] {
         // Back online, and a killed head issued one step later, so it is newer than the floor.
         runner_->offline = false;
         PublishVersion(1, 1, true);
       },
       CheckMode::Simple, LauncherPhase::Killed, "", "", notes, std::nullopt, "check: Killed ("},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    Check(step.mode);
    EXPECT_EQ(model_->Phase(), step.phase);
    EXPECT_EQ(model_->Status(), step.status);
    EXPECT_EQ(model_->Warning(), step.warning);
    EXPECT_EQ(model_->Detail(), "");
    EXPECT_EQ(model_->PatchNotes(), step.patch_notes);
    ASSERT_EQ(model_->InstalledRelease().has_value(), step.release.has_value());
    if (step.release) {
      EXPECT_EQ(model_->InstalledRelease()->manifest.Version(), *step.release);
      ASSERT_TRUE(model_->Worlds().has_value());
      EXPECT_EQ(model_->WorldItems().size(), 2u);
      ASSERT_TRUE(model_->LastManifest().has_value());
    } else {
      EXPECT_FALSE(model_->Worlds().has_value());
      EXPECT_FALSE(model_->CanPlay());
    }
    EXPECT_NE(LogText().find(step.check_line), std::string::npos) << LogText();
    EXPECT_EQ(model_->ProgressText(), "");
  }
  // Four simple runs and one full run.
  EXPECT_EQ(Count("stage: check start (simple)"), 4u);
  EXPECT_EQ(Count("stage: check start (full)"), 1u);
  // The trailing newline keeps "check end (failed)" lines from being counted.
  EXPECT_EQ(Count("stage: check end\n"), 5u);
  // Every run went to the first server of the channel, with the same client folder.
  EXPECT_EQ(Count("server: solmere (the channel's first)"), 5u);
  EXPECT_EQ(runner_->folders, std::vector<std::string>(5, Utf8Of(Client())));
}

TEST_F(CheckFlowTest, AnUnreadableWorldListFailsTheCheck) {
  // The published world list is not a valid list, so the run reports a worlds problem and Apply
  // fails it.
  PublishVersion(1, 0, false, "not a world list");
  Check();
  EXPECT_EQ(model_->Phase(), LauncherPhase::Failed);
  EXPECT_EQ(model_->Status(),
            "The game's list of worlds could not be read, so the game cannot be started. Check "
            "the game files again.");
  EXPECT_EQ(model_->Detail(), "Details are in " + Utf8Of(log_.Path()));
  EXPECT_FALSE(model_->InstalledRelease().has_value());
  EXPECT_FALSE(model_->Worlds().has_value());
  // The updater's reason is logged under "worlds".
  EXPECT_NE(LogText().find(" worlds: "), std::string::npos);
}

TEST_F(CheckFlowTest, FailedRunsShowTheirKindAndTheFilesMovedAside) {
  const std::string details = "Details are in " + Utf8Of(log_.Path());
  struct Case {
    std::exception_ptr error;
    std::string status;
    std::string detail;
    std::string logged;
  };
  // Every case also reports 3 quarantined files before failing. The collision case checks only
  // part of the status.
  const Case cases[] = {
      {std::make_exception_ptr(updater::ClientFolderDeniedException("denied here")),
       "This game folder belongs to another Windows user on this PC. Choose a folder of your "
       "own, or ask them to start the game.",
       details, "ClientFolderDeniedException: denied here"},
      {std::make_exception_ptr(updater::FolderCollisionException("/games", {"system", "maps"})),
       "/games already holds a folder named system, where the game puts its own files", details,
       "FolderCollisionException: "},
      {std::make_exception_ptr(updater::OtherLauncherException("/games", "Other.exe")),
       "/games also holds another launcher, Other.exe. Give each launcher a folder of its own.",
       details, "OtherLauncherException: "},
      {std::make_exception_ptr(updater::HostUnreachableException("no host")),
       "The game files need a download, and no update server could be reached.", details,
       "HostUnreachableException: no host"},
      {std::make_exception_ptr(updater::ManifestRefusedException("bad signature")),
       "What the update server sent could not be verified, so nothing was installed.", details,
       "ManifestRefusedException: bad signature"},
      {std::make_exception_ptr(updater::NotEnoughSpaceException("disk full: 3 MB short")),
       "The game files could not be checked or updated.", "disk full: 3 MB short",
       "NotEnoughSpaceException: disk full: 3 MB short"},
      {std::make_exception_ptr(updater::UpdateFailedException("")),
       "The game files could not be checked or updated.", details, "UpdateFailedException: "},
      {std::make_exception_ptr(IOException("read failed")),
       "The game folder could not be read or written.", details, "IOException: read failed"},
      {std::make_exception_ptr(UnauthorizedAccessException("no access")),
       "The game folder could not be read or written.", details,
       "UnauthorizedAccessException: no access"},
      {std::make_exception_ptr(ArgumentException("odd")),
       "The game files could not be checked or updated.", details, "ArgumentException: odd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    // The quarantine report reaches the sink synchronously, so Fail can tell 3 moved files even
    // though the run then throws.
    runner_->run = [&c](IUpdateRunner::ProgressSink progress, CancelToken) {
      progress(UpdateProgress{UpdateStage::Quarantine, 3, 3});
      return Task<updater::UpdateResult>::FromException(c.error);
    };
    const std::size_t notices = model_->Notices().size();
    Check();
    EXPECT_EQ(model_->Phase(), LauncherPhase::Failed);
    EXPECT_NE(model_->Status().find(c.status), std::string::npos) << model_->Status();
    EXPECT_EQ(model_->Detail(), c.detail);
    EXPECT_NE(LogText().find("update failed: " + c.logged), std::string::npos);
    EXPECT_EQ(model_->PatchNotes(), "Patch notes are not available right now.");
    ASSERT_EQ(model_->Notices().size(), notices + 1);
    // A failed run always names the default quarantine folder under the client folder.
    EXPECT_EQ(model_->Notices()[notices],
              "3 unknown file(s) were moved out of the game's folders into " + Quarantine() + ".");
  }
  // One "check end (failed)" line per case, so no run logged its end twice.
  EXPECT_EQ(Count("stage: check end (failed)"), std::size(cases));
  // The updater's own message is the same in every language.
  runner_->run = [](IUpdateRunner::ProgressSink, CancelToken) {
    return Task<updater::UpdateResult>::FromException(
        std::make_exception_ptr(updater::UpdateFailedException("disk full")));
  };
  // After switching the language to pl-PL, the detail is still the updater's own English message,
  // while the generic status is translated.
  Check();
  model_->Show(Texts::FromCulture("pl-PL"));
  EXPECT_EQ(model_->Detail(), "disk full");
  EXPECT_NE(model_->Status(), "The game files could not be checked or updated.");
}

TEST_F(CheckFlowTest, ClosingTheWindowDuringACheckEndsItQuietly) {
  // The run is held, so the quarantine report arrives while the model is Busy.
  const auto report = HoldRun();
  report(UpdateProgress{UpdateStage::Quarantine, 2, 2});
  dispatcher_.RunAll();
  EXPECT_EQ(model_->Phase(), LauncherPhase::Busy);
  // Closing the model's token ends the held run as a cancellation: the phase becomes Failed, but
  // the status and detail stay empty.
  model_->Cancellation().Cancel();
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return held_.IsDone(); }));
  held_.Result();
  EXPECT_EQ(model_->Phase(), LauncherPhase::Failed);
  EXPECT_EQ(model_->Status(), "");
  EXPECT_EQ(model_->Detail(), "");
  EXPECT_EQ(Count("check end (failed)"), 1u);
  EXPECT_EQ(Count("update failed"), 0u);
  // The files moved aside before the close are still told.
  ASSERT_EQ(model_->Notices().size(), 1u);
  EXPECT_NE(model_->Notices()[0].find("2 unknown file(s)"), std::string::npos);
}

TEST_F(CheckFlowTest, ASecondCheckOrACheckDuringAGameDoesNothing) {
  // The first check is held in the runner, so the second one finds the model Busy and returns
  // without a run.
  HoldRun();
  Check();
  EXPECT_EQ(runner_->runs, 1);
  model_->Cancellation().Cancel();
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return held_.IsDone(); }));
  // A model in Playing counts as a running game, so CheckAsync returns before it starts a run.
  model_->SetPhase(LauncherPhase::Playing);
  Check();
  EXPECT_EQ(runner_->runs, 1);
  EXPECT_EQ(model_->Phase(), LauncherPhase::Playing);
}

TEST_F(CheckFlowTest, ProgressFollowsTheStagesAndNeverGoesBack) {
  struct Row {
    UpdateProgress report;
    std::string text;
    bool indeterminate;
    double percent;
    std::string amount;
  };
  const std::string checking = "Checking the game files...";
  // Each row is one report: bar text, spinning flag, percent and amount. The 4th to 6th numbers
  // are fetched bytes, bytes done and byte total. Quarantine sets no text, so "checking" stays.
  // Download moves the amount to files: 1 of 4 gives 25, and 3 of 0 caps at 100.
  const Row rows[] = {
      {{UpdateStage::Local}, "Finishing an interrupted update...", true, 0, ""},
      {{UpdateStage::Head}, "Asking the update server...", true, 0, ""},
      {{UpdateStage::Manifest}, "Fetching the release...", true, 0, ""},
      {{UpdateStage::Check, 1, 4}, checking, false, 25, "1 of 4 files"},
      {{UpdateStage::Check, 2, 4, 0, 3 * kMiB, 4 * kMiB}, checking, false, 75, "3.0 of 4.0 MB"},
      // Fewer bytes than before: the bar and the amount stay.
      {{UpdateStage::Check, 3, 4, 0, kMiB, 4 * kMiB}, checking, false, 75, "3.0 of 4.0 MB"},
      {{UpdateStage::Check, 0, 0}, checking, true, 0, "3.0 of 4.0 MB"},
      {{UpdateStage::Quarantine, 2, 2}, checking, true, 0, "3.0 of 4.0 MB"},
      {{UpdateStage::Download, 1, 4, 3 * kMiB / 2},
       "Downloading: 1 of 4 files, 1.5 MB",
       false,
       25,
       "1 of 4 files"},
      {{UpdateStage::Download, 3, 4, kMiB},
       "Downloading: 3 of 4 files, 1.5 MB",
       false,
       75,
       "3 of 4 files"},
      {{UpdateStage::Download, 2, 0, 0},
       "Downloading: 3 of 0 files, 1.5 MB",
       false,
       100,
       "3 of 0 files"},
      {{UpdateStage::Apply}, "Installing...", true, 0, "3 of 0 files"},
  };
  const auto report = HoldRun();
  // CheckAsync sets the status before the first report, and the bar starts spinning.
  EXPECT_EQ(model_->Status(), checking);
  EXPECT_TRUE(model_->BarIndeterminate());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text + " " + std::string(updater::NameOf(row.report.Stage)));
    report(row.report);
    dispatcher_.RunAll();
    EXPECT_EQ(model_->ProgressText(), row.text);
    EXPECT_EQ(model_->BarIndeterminate(), row.indeterminate);
    EXPECT_DOUBLE_EQ(model_->ProgressPercent(), row.percent);
    EXPECT_EQ(model_->ProgressAmount(), row.amount);
  }
  model_->Cancellation().Cancel();
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return held_.IsDone(); }));
  // A report left over after the check ended changes nothing.
  report(UpdateProgress{UpdateStage::Head});
  dispatcher_.RunAll();
  EXPECT_EQ(model_->ProgressText(), "");
}

TEST_F(CheckFlowTest, WarningsNoticesAndMovedFilesOfARun) {
  PublishVersion(1);
  Check();
  const updater::Head head = *model_->CurrentHead();
  const updater::SignedRelease release = *model_->InstalledRelease();
  const std::string unverified =
      "The update server's answer could not be verified, so nothing new was installed. Your game "
      "files were checked against the last verified release.";
  const std::string unavailable =
      "The new release could not be fetched or verified, so nothing new was installed. Your game "
      "files were checked against the last verified release.";
  struct Case {
    bool with_head;
    bool unreachable;
    std::optional<std::string> quarantine_folder;
    std::string warning;
    std::string moved_to;
  };
  // With a head, the release itself failed; without one, and with hosts reachable, the head was
  // refused. The first case names its own quarantine folder; the second falls back to the default
  // one.
  const Case cases[] = {
      {true, false, "/elsewhere/aside", unavailable, "/elsewhere/aside"},
      {false, false, std::nullopt, unverified, Quarantine()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    // Every run returns the same release with a head problem, two quarantined files and one server
    // notice.
    runner_->run = [&](IUpdateRunner::ProgressSink, CancelToken) {
      updater::UpdateResult result;
      if (c.with_head) result.Head = head;
      result.HeadProblem = "the release was refused";
      result.HostsUnreachable = c.unreachable;
      result.Release = release;
      result.Quarantined = {"stray.dll", "maps/old.unr"};
      result.QuarantineFolder = c.quarantine_folder;
      result.Notices = {"The servers restart at noon."};
      return FromResult(std::move(result));
    };
    const std::size_t before = model_->Notices().size();
    Check();
    EXPECT_EQ(model_->Phase(), LauncherPhase::Ready);
    EXPECT_EQ(model_->Status(), "The game is up to date.");
    EXPECT_EQ(model_->Warning(), c.warning);
    ASSERT_EQ(model_->Notices().size(), before + 2);
    EXPECT_EQ(model_->Notices()[before], "The servers restart at noon.");
    EXPECT_EQ(model_->Notices()[before + 1],
              "2 unknown file(s) were moved out of the game's folders into " + c.moved_to + ".");
    EXPECT_NE(LogText().find("; 0 files written, 0 removed, 2 quarantined; no head: every head "
                             "refused\n"),
              std::string::npos);
  }
  // A server's notice is shown as it was sent in every language.
  model_->Show(Texts::FromCulture("pl-PL"));
  // The server's notice is second to last, because the quarantine notice follows it.
  EXPECT_EQ(model_->Notices()[model_->Notices().size() - 2], "The servers restart at noon.");
}

TEST_F(CheckFlowTest, AFullCheckNamesItsCheckingStage) {
  auto sink = std::make_shared<IUpdateRunner::ProgressSink>();
  runner_->run = [this, sink](IUpdateRunner::ProgressSink progress, CancelToken token) {
    *sink = std::move(progress);
    return UntilCancelled<updater::UpdateResult>(token, keep_);
  };
  // Full mode labels the checking stage differently, and 1 of 2 files gives 50.
  held_ = model_->CheckAsync(CheckMode::Full, false);
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return runner_->runs == 1; }));
  (*sink)(UpdateProgress{UpdateStage::Check, 1, 2});
  dispatcher_.RunAll();
  EXPECT_EQ(model_->ProgressText(), "Checking every file...");
  EXPECT_DOUBLE_EQ(model_->ProgressPercent(), 50);
  model_->Cancellation().Cancel();
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return held_.IsDone(); }));
}

TEST_F(CheckFlowTest, TheSignedHeadIsTheFloorOfTheClock) {
  EXPECT_EQ(model_->Floor(), nullptr);
  // The published head is issued 30 seconds after the test epoch.
  PublishVersion(1, 30);
  Check();
  ASSERT_NE(model_->Floor(), nullptr);
  EXPECT_EQ(model_->Floor()->IssuedSeconds, testkit::kTestEpoch + 30);
  const UtcTime issued = FromUnixMillis((testkit::kTestEpoch + 30) * 1000);
  EXPECT_EQ(model_->Now(), issued);
  // A clock set back does not move the time back; the floor runs on with the uptime.
  clock_.SetUtc(FromUnixMillis((testkit::kTestEpoch - 86400) * 1000));
  clock_.Advance(std::chrono::seconds(10));
  EXPECT_EQ(model_->Now(), issued + std::chrono::seconds(10));
  // An older head keeps the floor.
  model_->NoteHead(test_support::ViewModelFixture::HeadOf());
  EXPECT_EQ(model_->Floor()->IssuedSeconds, testkit::kTestEpoch + 30);
}

// The client folder is set to the launcher's own folder, with TempFolder set to its parent.
TEST_F(CheckFlowTest, TheLauncherFolderIsRefusedBeforeTheUpdaterRuns) {
  const std::string launcher_folder = Utf8Of(*settings_.LauncherFolder());
  struct Case {
    bool chosen;
    std::string status;
    bool detail;
  };
  const Case cases[] = {
      {false, "The launcher is in " + launcher_folder + ", where the game cannot be installed.",
       true},
      {true, "", false},
  };
  settings_.SetClientFolder(launcher_folder);
  model_->TempFolder = Utf8Of(settings_.LauncherFolder()->parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    settings_.SetFolderChosen(c.chosen);
    // The refusal comes before folder protection, so neither the ACL nor the updater is called.
    Check();
    EXPECT_EQ(model_->Phase(), LauncherPhase::Failed);
    EXPECT_EQ(runner_->runs, 0);
    EXPECT_TRUE(acl_->Calls().empty());
    EXPECT_EQ(model_->Detail().empty(), !c.detail);
    if (c.chosen) {
      EXPECT_FALSE(model_->Status().empty());
    } else {
      EXPECT_NE(model_->Status().find(c.status), std::string::npos) << model_->Status();
    }
    EXPECT_FALSE(model_->Worlds().has_value());
  }
  // One refusal line per case, whichever status the player got.
  EXPECT_EQ(Count("launcher folder: refused: " + launcher_folder + ": "), 2u);
}

TEST_F(CheckFlowTest, FolderProtectionAnswersAreLoggedAndToldOnce) {
  PublishVersion(1);
  const std::string unprotected =
      "The game folder could not be protected from other Windows users on this PC. The game can "
      "still be played.";
  struct Step {
    ScriptedFolderAcl::Answer answer;
    std::string line;  // empty: none
    std::size_t notices;
  };
  // Each step gets a fresh ACL. NotAClient is not logged, and notices accumulate across the steps:
  // a repeated "no rights" adds none, while the new message from the throwing ACL adds a second
  // one.
  const Step steps[] = {
      {ScriptedFolderAcl::Gives(FolderProtection::Protected, "narrowed"),
       "client folder: Protected: narrowed\n", 0},
      {ScriptedFolderAcl::Gives(FolderProtection::NotAClient, "not here"), "", 0},
      {ScriptedFolderAcl::Gives(FolderProtection::Unprotectable, "no rights", std::nullopt,
                                {"a", "b"}),
       "client folder: Unprotectable: no rights; not fixed: a; b\n", 1},
      {ScriptedFolderAcl::Gives(FolderProtection::Unprotectable, "no rights"),
       "client folder: Unprotectable: no rights\n", 1},
      {[]() -> acl::FolderAclResult { throw IOException("gone"); },
       "client folder: Unprotectable: the folder's permissions could not be checked: "
       "IOException: gone\n",
       2},
  };
  // Every answer here, including the thrown one, lets the check reach Ready.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    model_->FolderAcl = std::make_shared<ScriptedFolderAcl>(std::vector{step.answer});
    const std::size_t lines = Count("client folder: ");
    Check();
    EXPECT_EQ(model_->Phase(), LauncherPhase::Ready);
    EXPECT_EQ(Count("client folder: "), lines + (step.line.empty() ? 0 : 1));
    if (!step.line.empty()) {
      EXPECT_NE(LogText().find(step.line), std::string::npos) << LogText();
    }
    EXPECT_EQ(model_->Notices().size(), step.notices);
    for (const std::string& notice : model_->Notices()) EXPECT_EQ(notice, unprotected);
  }
}

// The platform's own folder protection, as the composition root builds it. Under Wine, which
// answers permission calls with success, keeps nothing and has no tree set, the first start
// protects nothing, says why once, and updates; on Linux there is nothing to protect and nothing
// to tell.
TEST_F(CheckFlowTest, AFirstStartWherePermissionsDoNotStaySaysWhyOnceAndUpdates) {
#ifdef _WIN32
  // Skipped on a real Windows drive, where permissions are kept.
  if (!testkit::UnderWine()) GTEST_SKIP() << "a Windows drive that keeps permissions";
#endif
  // The platform's real ACL service, built as the composition root builds it, with the channel
  // name.
  model_->FolderAcl = acl::FolderAcls::ForThisPlatform(std::string(BuildChannel::Name()));
  PublishVersion(1);
  // The client folder does not exist yet, as on a first start.
  ASSERT_FALSE(std::filesystem::exists(Client()));
  for (const char* status : {"The game was updated.", "The game is up to date."}) {
    Check();
    EXPECT_EQ(model_->Phase(), LauncherPhase::Ready);
    EXPECT_EQ(model_->Status(), status);
  }
  EXPECT_EQ(Read("system/l2.exe"), "the game 1");
#ifdef _WIN32
  // The same failure is logged once per check, twice in all, but the matching notice is shown
  // once.
  EXPECT_EQ(Count("client folder: Unprotectable: the narrowed ACL could not be set on the client "
                  "folder: "),
            2u)
      << LogText();
  ASSERT_EQ(model_->Notices().size(), 1u);
  EXPECT_EQ(model_->Notices()[0],
            "The game folder could not be protected from other Windows users on this PC. The "
            "game can still be played.");
#else
  EXPECT_EQ(Count("client folder: "), 0u);
  EXPECT_TRUE(model_->Notices().empty());
#endif
}

TEST_F(CheckFlowTest, AForeignFolderStopsTheCheckBeforeAndAfterWriting) {
  PublishVersion(1);
  const std::string other_user =
      "This game folder belongs to another Windows user on this PC. Choose a folder of your "
      "own, or ask them to start the game.";
  // At the start: the updater never runs.
  acl_ = std::make_shared<ScriptedFolderAcl>(std::vector{ScriptedFolderAcl::Gives(
      FolderProtection::ForeignFolder, "owned by another", "S-1-5-21-9", {"x"})});
  model_->FolderAcl = acl_;
  Check();
  EXPECT_EQ(model_->Phase(), LauncherPhase::Failed);
  EXPECT_EQ(model_->Status(), other_user);
  EXPECT_EQ(model_->Detail(), "");
  EXPECT_EQ(runner_->runs, 0);
  EXPECT_NE(LogText().find("client folder: ForeignFolder: owned by another (owner S-1-5-21-9); "
                           "not fixed: x\n"),
            std::string::npos);
  // The first check has no manifest yet, and a folder without the shared marker is protected as
  // unshared.
  ASSERT_EQ(acl_->Calls().size(), 1u);
  EXPECT_EQ(acl_->Calls()[0].folder, Utf8Of(Client()));
  EXPECT_EQ(acl_->Calls()[0].release, std::nullopt);
  EXPECT_FALSE(acl_->Calls()[0].shared);

  // A folder of one's own, not shared: protected once, at the start.
  acl_ = std::make_shared<ScriptedFolderAcl>(
      std::vector{ScriptedFolderAcl::Gives(FolderProtection::Protected)});
  model_->FolderAcl = acl_;
  Check();
  EXPECT_EQ(model_->Phase(), LauncherPhase::Ready);
  // Not shared, so there is no second protection after writing.
  EXPECT_EQ(acl_->Calls().size(), 1u);
  const updater::SignedRelease installed = *model_->InstalledRelease();

  // A shared folder is protected again once files were written, with the release written.
  Write(".kova-shared", "");
  runner_->run = [&installed](IUpdateRunner::ProgressSink, CancelToken) {
    updater::UpdateResult result;
    result.Outcome = updater::UpdateOutcome::Updated;
    result.Release = installed;
    result.Written = {"system/l2.exe"};
    return FromResult(std::move(result));
  };
  acl_ = std::make_shared<ScriptedFolderAcl>(
      std::vector{ScriptedFolderAcl::Gives(FolderProtection::Protected),
                  ScriptedFolderAcl::Gives(FolderProtection::ForeignFolder, "taken over")});
  model_->FolderAcl = acl_;
  Check();
  const auto calls = acl_->Calls();
  // Both calls carry release 1: the first from the last good check's manifest, the second from the
  // run's result.
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_TRUE(call.shared);
    EXPECT_EQ(call.release, 1);
  }
  // The second answer fails the check after writing; the installed release cleared at the check's
  // start is never set back.
  EXPECT_EQ(model_->Phase(), LauncherPhase::Failed);
  EXPECT_EQ(model_->Status(), other_user);
  EXPECT_FALSE(model_->InstalledRelease().has_value());
}

TEST_F(CheckFlowTest, APreInstallRunsOnlyWithSomethingToStageAndStopsBeforeTheNextCheck) {
  PublishVersion(1);
  // A held pre-install that only ends when its source is cancelled.
  runner_->pre_install = [this](updater::Head, CancelToken token) {
    return UntilCancelled<updater::PreInstallResult>(token, keep_);
  };
  // The head names no next release and nothing is staged: nothing starts.
  Check(CheckMode::Simple, true);
  EXPECT_FALSE(model_->PreInstallTask().Valid());
  EXPECT_TRUE(runner_->pre_installs.empty());
  ASSERT_TRUE(model_->PreInstallHead().has_value());

  // A stage left from before: the updater is asked to look after it. (A real run drops a stage
  // it has no record of, so this run only repeats the last one.)
  runner_->run = [head = *model_->CurrentHead(), release = *model_->InstalledRelease()](
                     IUpdateRunner::ProgressSink, CancelToken) {
    updater::UpdateResult result;
    result.Head = head;
    result.Release = release;
    return FromResult(std::move(result));
  };
  // A leftover staging directory is now enough for the next check to start a pre-install.
  std::filesystem::create_directories(Client() / ".kova-next");
  Check(CheckMode::Simple, true);
  ASSERT_TRUE(model_->PreInstallTask().Valid());
  ASSERT_EQ(runner_->pre_installs.size(), 1u);
  EXPECT_EQ(runner_->pre_installs[0].ManifestVersion(), 1);

  // The next check stops it first; a check without the flag starts none.
  Check(CheckMode::Simple, false);
  EXPECT_FALSE(model_->PreInstallTask().Valid());
  EXPECT_EQ(runner_->pre_installs.size(), 1u);
  const std::string log = LogText();
  const auto stopped = log.find("pre-install: stopped; what is staged stays for the next check");
  ASSERT_NE(stopped, std::string::npos) << log;
  EXPECT_LT(stopped, log.rfind("stage: check start"));
  EXPECT_EQ(runner_->runs, 3);
}

// A switch of server forgets all of the other server before its own check: that check protects
// the folder without the other server's manifest, and its patch notes are gone.
TEST_F(CheckFlowTest, SwitchingTheServerForgetsAllOfTheOtherServer) {
  // A model with two servers, the first selected.
  model_ = Make({test_support::Solmere(), test_support::Veyra()});
  model_->FolderAcl = acl_;
  PublishVersion(1);
  Check(CheckMode::Simple, true);
  Check(CheckMode::Simple, true);
  ASSERT_TRUE(model_->InstalledRelease().has_value());
  ASSERT_TRUE(model_->LastManifest().has_value());
  ASSERT_TRUE(model_->PreInstallHead().has_value());
  ASSERT_TRUE(model_->CurrentHead().has_value());
  ASSERT_TRUE(model_->Worlds().has_value());
  ASSERT_EQ(model_->PatchNotes(), "Welcome to the new season.\nEnjoy.");
  ASSERT_EQ(acl_->Calls().back().release, 1);  // the second check went by the first's manifest

  // The next run is held, so the state cleared by the switch can be read while the new check
  // waits.
  runner_->run = [this](IUpdateRunner::ProgressSink, CancelToken token) {
    return UntilCancelled<updater::UpdateResult>(token, keep_);
  };
  // Switching servers starts a check on the new server; the third run is that check.
  Task<bool> switched = model_->SetServerAsync(&model_->Servers()[1]);
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return runner_->runs == 3; }));
  EXPECT_EQ(model_->SelectedServer().Id(), "veyra");
  EXPECT_FALSE(model_->PreInstallHead().has_value());
  EXPECT_FALSE(model_->LastManifest().has_value());
  EXPECT_FALSE(model_->InstalledRelease().has_value());
  EXPECT_FALSE(model_->CurrentHead().has_value());
  EXPECT_FALSE(model_->Worlds().has_value());
  EXPECT_EQ(model_->PatchNotes(), "Patch notes are not available right now.");
  EXPECT_EQ(acl_->Calls().back().release, std::nullopt);

  // Cancelling ends the held check. SetServerAsync still returns true, because the switch itself
  // happened.
  model_->Cancellation().Cancel();
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return switched.IsDone(); }));
  EXPECT_TRUE(switched.Result());
}

TEST_F(CheckFlowTest, APreInstallOfTheRealUpdaterStagesTheNextRelease) {
  testkit::ManifestSpec one;
  one.files = {{"system/l2.exe", "the game 1"}};
  testkit::ManifestSpec two = one;
  two.version = 2;
  two.files = {{"system/l2.exe", "the game 2"}};
  const testkit::BuiltRelease first = testkit::BuildRelease(one);
  const testkit::BuiltRelease next = testkit::BuildRelease(two);
  // A head naming both the current release and the next one, so the pre-install has something to
  // stage.
  testkit::HeadSpec head;
  head.format = 2;
  head.manifest = first.Ref();
  head.next = next.Ref();
  testkit::HostTree tree;
  tree.AddRelease(first).AddRelease(next).AddHead(testkit::BuildHead(head));
  testkit::ServeTree(Server(), tree);

  Check(CheckMode::Simple, true);
  ASSERT_TRUE(model_->PreInstallTask().Valid());
  const Task<void> staging = model_->PreInstallTask();
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return staging.IsDone(); }));
  EXPECT_NE(LogText().find("pre-install: Staged (release 2): release 2 is staged whole; 1 files "
                           "staged, 1 chunks (10 bytes) downloaded, 0 from the client\n"),
            std::string::npos)
      << LogText();
  // Staging leaves the installed game untouched.
  EXPECT_EQ(Read("system/l2.exe"), "the game 1");
}

// Builds a scripted self-update answer from an outcome, a source and a message.
SelfUpdateCheck Answer(SelfUpdateOutcome outcome, std::string source, std::string message) {
  SelfUpdateCheck check;
  check.outcome = outcome;
  check.source = std::move(source);
  check.message = std::move(message);
  return check;
}

TEST_F(CheckFlowTest, OneSelfUpdateCheckAfterTheFirstGoodCheck) {
  struct Case {
    std::string name;
    std::function<SelfUpdateCheck()> answer;
    std::string line;
    bool notice;
  };
  const Case cases[] = {
      {"staged", [] { return Answer(SelfUpdateOutcome::Staged, "https://launcher.example/", ""); },
       "self-update: Staged from https://launcher.example/\n", true},
      {"refused", [] { return Answer(SelfUpdateOutcome::Refused, "", "bad signature"); },
       "self-update: Refused: bad signature\n", false},
      {"throws", []() -> SelfUpdateCheck { throw IOException("broken"); },
       "self-update: the check failed: IOException: broken\n", false},
  };
  PublishVersion(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh model per case, since a model starts at most one self-update check.
    model_ = Make();
    model_->FolderAcl = acl_;
    auto service = std::make_shared<ScriptedSelfUpdates>(c.answer);
    model_->SelfUpdates = service;
    int first_good = 0;
    model_->FirstGoodCheck = [&first_good] { ++first_good; };
    Check();
    ASSERT_TRUE(model_->SelfUpdateCheck().Valid());
    const Task<void> self_update = model_->SelfUpdateCheck();
    ASSERT_TRUE(dispatcher_.RunUntil([&] { return self_update.IsDone(); }));
    self_update.Result();
    // A second good check starts no further self-update check and does not call FirstGoodCheck
    // again.
    Check();
    EXPECT_EQ(service->calls.load(), 1);
    EXPECT_EQ(first_good, 1);
    EXPECT_NE(LogText().find(c.line), std::string::npos) << LogText();
    const std::size_t ready = c.notice ? 1 : 0;
    ASSERT_EQ(model_->Notices().size(), ready);
    if (c.notice) {
      EXPECT_EQ(model_->Notices()[0],
                "A launcher update was downloaded. The next time you open the launcher, it is "
                "installed first, in a small window.");
    }
  }
}

TEST_F(CheckFlowTest, AKilledFirstCheckStartsNoSelfUpdateCheck) {
  // The only published head is killed, so the first check ends Killed.
  PublishVersion(1, 0, true);
  auto service = std::make_shared<ScriptedSelfUpdates>([] { return SelfUpdateCheck{}; });
  model_->SelfUpdates = service;
  int first_good = 0;
  model_->FirstGoodCheck = [&first_good] { ++first_good; };
  Check();
  EXPECT_EQ(model_->Phase(), LauncherPhase::Killed);
  // A killed first check starts neither the self-update check nor the pre-install, and the
  // one-shot callback does not run.
  EXPECT_FALSE(model_->SelfUpdateCheck().Valid());
  EXPECT_EQ(first_good, 0);
  EXPECT_FALSE(model_->PreInstallHead().has_value());
}

TEST_F(CheckFlowTest, ChoosingAGameFolder) {
  PublishVersion(1);
  const std::string before = settings_.ClientFolder();
  // Refused while a game runs: nothing changes, not even the folder problem.
  model_->SetFolderProblem(Sentence([](const Texts&) { return std::string("earlier"); }));
  // A model in Playing counts as a running game, so the choice is refused.
  model_->SetPhase(LauncherPhase::Playing);
  Task<bool> playing = model_->SetClientFolderAsync(Utf8Of(Client() / "other"));
  dispatcher_.RunAll();
  EXPECT_FALSE(playing.Result());
  EXPECT_EQ(model_->FolderProblem(), "earlier");
  EXPECT_EQ(settings_.ClientFolder(), before);
  model_->SetPhase(LauncherPhase::Failed);

  // A folder a rule refuses: the rule is shown, the settings stay.
  Task<bool> refused = model_->SetClientFolderAsync(Utf8Of(base_ / "games"));
  dispatcher_.RunAll();
  EXPECT_FALSE(refused.Result());
  EXPECT_FALSE(model_->FolderProblem().empty());
  EXPECT_EQ(settings_.ClientFolder(), before);
  EXPECT_FALSE(settings_.FolderChosen());

  // A good folder is saved and checked at once.
  test_support::Raised raised(*model_);
  const std::string chosen = Utf8Of(Client().parent_path() / "chosen");
  Task<bool> taken = model_->SetClientFolderAsync(chosen);
  // A good folder triggers its own check, which runs on the chosen folder and ends Ready.
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return taken.IsDone(); }));
  EXPECT_TRUE(taken.Result());
  EXPECT_EQ(model_->FolderProblem(), "");
  EXPECT_TRUE(raised.Has("ClientFolder"));
  EXPECT_EQ(settings_.ClientFolder(), chosen);
  EXPECT_TRUE(settings_.FolderChosen());
  EXPECT_TRUE(settings_.ChoseFolderThisSession());
  ASSERT_EQ(runner_->folders.size(), 1u);
  EXPECT_EQ(runner_->folders[0], chosen);
  EXPECT_EQ(model_->Phase(), LauncherPhase::Ready);
  // The settings are read back from disk, to show the choice was saved.
  LauncherSettings saved(base_, test_support::ViewModelFixture::root_.path() / "Telvora.exe");
  std::vector<Sentence> problems;
  saved.Load(problems);
  EXPECT_EQ(saved.ClientFolder(), chosen);
}

TEST_F(CheckFlowTest, AFolderChoiceThatCannotBeSavedIsUsedAndTold) {
  PublishVersion(1);
  model_->SetPhase(LauncherPhase::Failed);
  // A directory where the settings file should be makes the save fail.
  std::filesystem::create_directories(base_ / "settings.json");  // no file can replace it
  const std::string chosen = Utf8Of(Client().parent_path() / "chosen");
  Task<bool> taken = model_->SetClientFolderAsync(chosen);
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return taken.IsDone(); }));
  EXPECT_TRUE(taken.Result());
  EXPECT_EQ(settings_.ClientFolder(), chosen);
  // The unsaved folder is still used for this session's check.
  EXPECT_EQ(runner_->folders, std::vector<std::string>{chosen});
  ASSERT_EQ(model_->Notices().size(), 1u);
  EXPECT_EQ(model_->Notices()[0],
            "A setting could not be saved; it is used until the launcher is closed.");
  EXPECT_EQ(Count("settings not saved: "), 1u);
}

}  // namespace
}  // namespace kova::core
