/*
 * Drives SelfUpdateApplier through testkit's LauncherModel. PlayerStart runs the launcher at a
 * path and gives its decision, while Started and Notes record which versions ran and what was
 * noted. Fake launchers from ModelExe carry a behaviour (good, crash, hang, late marker, exit)
 * that sets how they answer when started. Each test stages a signed pointer with its exe, or
 * writes a trial journal directly, then plays one or more starts. It checks the outcome, the
 * message, the game folder, quarantine and the state files. The Move tests call the applier
 * directly with options from OptionsFor, using the model's test file layer to fail renames or mark
 * files as running.
 */
#include "updater/selfupdate/self_update_applier.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/crypto/crypto.h"
#include "testkit/release/release_builder.h"
#include "testkit/selfupdate/launcher_model.h"
#include "testkit/selfupdate/test_exe_files.h"
#include "testkit/updater/test_folder.h"
#include "updater/state/self_update_state.h"

namespace kova::updater {
namespace {

using namespace std::chrono_literals;
using testkit::FakeBehaviour;
using testkit::ModelExe;
using testkit::ReadBytes;
using testkit::WriteBytes;

class ApplierTest : public ::testing::Test {
 protected:
  // Writes the exe under the staged path keyed by version and hash, beside a pointer signed for
  // it, as ApplyStaged expects.
  void Stage(const std::string& exe, std::int64_t version) {
    testkit::PointerSpec spec;
    spec.version = version;
    spec.launcher = exe;
    const testkit::BuiltPointer p = testkit::BuildPointer(spec);
    WriteBytes(state_.StagedExePath(version, Sha256Hex(exe)), exe);
    state_.SaveStagedPointer(p.pointer, p.signature);
  }
  // The state a swap leaves when its watcher dies: the new exe in place, the old one previous.
  void OnTrial(const std::string& next, std::int32_t unwatched_starts) {
    // The clock value 1 and phase Started match a trial whose swap completed before its watcher
    // died.
    WriteBytes(exe_, next);
    WriteBytes(previous_, v1_);
    state_.SaveTrial(
        {2, Sha256Hex(next), Sha256Hex(v1_), 1, TrialPhase::Started, unwatched_starts});
  }
  // value_or lets a missing decision fail the expectation above without a crash here.
  StartDecision Player() {
    const auto decision = model_.PlayerStart(exe_);
    EXPECT_TRUE(decision);
    return decision.value_or(StartDecision{});
  }
  bool StagedIsEmpty() {
    return !std::filesystem::exists(state_.StagedDirectory()) ||
           std::filesystem::is_empty(state_.StagedDirectory());
  }

  TestFolder folder_;
  std::filesystem::path user_ = folder_.path() / "user";
  std::filesystem::path exe_ = folder_.path() / "game" / "Telvora.exe";
  std::filesystem::path previous_ = folder_.path() / "game" / "Telvora.previous.exe";
  SelfUpdateState state_{user_};
  testkit::TestExeFiles files_;
  testkit::LauncherModel model_{user_, files_};
  std::string v1_ = ModelExe(1, FakeBehaviour::kGood);
};

// The good fake writes its marker at once, hence "0.0 s". No ".old" may remain, since no earlier
// previous exe existed.
TEST_F(ApplierTest, GoodLauncherIsHandedOver) {
  WriteBytes(exe_, v1_);
  const std::string v2 = ModelExe(2, FakeBehaviour::kGood);
  Stage(v2, 2);
  const StartDecision d = Player();
  EXPECT_EQ(d.outcome, StartOutcome::HandedOver);
  EXPECT_TRUE(d.must_exit);
  EXPECT_EQ(d.message, "version 2 wrote its start marker after 0.0 s");
  EXPECT_EQ(ReadBytes(exe_), v2);
  EXPECT_EQ(ReadBytes(previous_), v1_);
  EXPECT_TRUE(state_.HasMarker(2));
  EXPECT_FALSE(state_.LoadTrial());
  EXPECT_TRUE(StagedIsEmpty());
  EXPECT_FALSE(std::filesystem::exists(previous_.string() + ".old"));
  EXPECT_EQ(model_.Notes().front(),
            "1: version 2 is in place; starting it and waiting up to 120 s for its start marker");
}

struct WatchCase {
  FakeBehaviour behaviour;
  StartOutcome outcome;
  std::string message;
};

// Each case uses a fresh folder with the exe directly in it, so its quarantine folder lies at
// folder/quarantine.
TEST_F(ApplierTest, WatchOutcomes) {
  const std::vector<WatchCase> cases = {
      {FakeBehaviour::kCrash, StartOutcome::RolledBack,
       "version 2 quarantined: it exited without writing its start marker"},
      {FakeBehaviour::kHang, StartOutcome::RolledBack,
       "version 2 quarantined: no start marker within 120 s"},
      {FakeBehaviour::kLateMarker, StartOutcome::HandedOver,
       "version 2 wrote its marker at the deadline; restarted"},
  };
  for (const WatchCase& c : cases) {
    SCOPED_TRACE(std::string(testkit::NameOf(c.behaviour)));
    TestFolder folder;
    const auto user = folder.path() / "user";
    const auto exe = folder.path() / "Telvora.exe";
    SelfUpdateState state(user);
    testkit::TestExeFiles files;
    testkit::LauncherModel model(user, files);
    WriteBytes(exe, v1_);
    const std::string v2 = ModelExe(2, c.behaviour);
    testkit::PointerSpec spec;
    spec.version = 2;
    spec.launcher = v2;
    const auto p = testkit::BuildPointer(spec);
    WriteBytes(state.StagedExePath(2, Sha256Hex(v2)), v2);
    state.SaveStagedPointer(p.pointer, p.signature);
    const SteadyTime start = model.Clock().SteadyNow();

    const StartDecision d = *model.PlayerStart(exe);
    EXPECT_EQ(d.outcome, c.outcome);
    EXPECT_EQ(d.message, c.message);
    EXPECT_FALSE(state.LoadTrial());
    if (c.outcome == StartOutcome::RolledBack) {
      EXPECT_EQ(ReadBytes(exe), v1_);
      EXPECT_TRUE(state.IsQuarantined(2));
      EXPECT_EQ(ReadBytes(folder.path() / "quarantine" / ("2-" + Sha256Hex(v2) + ".exe")), v2);
    } else {
      EXPECT_EQ(ReadBytes(exe), v2);
      // A marker written only at the deadline leads to version 2 being started a second time.
      EXPECT_EQ(model.Started(), (std::vector<std::int64_t>{2, 2}));  // started again
    }
    // A crash ends before the deadline, so only the other cases have polled for the full 120 s.
    if (c.behaviour != FakeBehaviour::kCrash) {
      EXPECT_EQ(model.Clock().SteadyNow() - start, 120s);  // polled up to the deadline
    }
  }
}

// The third start exceeds the limit of 2 and rolls back. The previous exe is moved back into
// place, and version 1 runs once and writes its marker. must_exit is set because version 1 now
// runs in this process's place.
TEST_F(ApplierTest, TwoUnwatchedStartsThenTheThirdRollsBack) {
  OnTrial(ModelExe(2, FakeBehaviour::kCrash), 0);
  StartDecision d = Player();
  EXPECT_EQ(d.outcome, StartOutcome::OnTrial);
  EXPECT_EQ(d.message, "unwatched start 1 of at most 2");
  d = Player();
  EXPECT_EQ(d.message, "unwatched start 2 of at most 2");
  EXPECT_EQ(state_.LoadTrial()->unwatched_starts, 2);

  d = Player();
  EXPECT_EQ(d.outcome, StartOutcome::RolledBackSelf);
  EXPECT_TRUE(d.must_exit);
  EXPECT_EQ(d.message,
            "version 2 quarantined itself: started 3 times unwatched without writing its start "
            "marker");
  EXPECT_EQ(ReadBytes(exe_), v1_);
  EXPECT_FALSE(std::filesystem::exists(previous_));
  EXPECT_EQ(model_.Started(), (std::vector<std::int64_t>{1}));
  EXPECT_TRUE(state_.IsQuarantined(2));
  EXPECT_TRUE(state_.HasMarker(1));
}

TEST_F(ApplierTest, LauncherOnTrialThatStartsClosesItsTrial) {
  OnTrial(ModelExe(2, FakeBehaviour::kGood), 1);
  EXPECT_EQ(Player().message, "unwatched start 2 of at most 2");
  EXPECT_TRUE(state_.HasMarker(2));
  EXPECT_FALSE(state_.LoadTrial());
}

// With the previous exe gone, a rollback is impossible, so version 2 keeps running and only the
// journal is dropped.
TEST_F(ApplierTest, PreviousExeDeletedByThePlayerKeepsTheTrialLauncherRunning) {
  OnTrial(ModelExe(2, FakeBehaviour::kCrash), 2);
  std::filesystem::remove(previous_);
  const StartDecision d = Player();
  EXPECT_EQ(d.outcome, StartOutcome::OnTrial);
  EXPECT_EQ(d.message,
            "version 2 should roll back (started 3 times unwatched without writing its start "
            "marker) but the previous exe is missing or changed; it keeps running");
  EXPECT_FALSE(state_.LoadTrial());
}

// The journal says Swapping while version 1 is still in place, so nothing is quarantined, and the
// staged launcher is applied on the same start.
TEST_F(ApplierTest, PreviousInPlaceDuringSwapClosesTheJournalAndAppliesAgain) {
  WriteBytes(exe_, v1_);
  const std::string v2 = ModelExe(2, FakeBehaviour::kGood);
  Stage(v2, 2);
  state_.SaveTrial({2, Sha256Hex(v2), Sha256Hex(v1_), 1, TrialPhase::Swapping, 0});
  const StartDecision d = Player();
  EXPECT_EQ(d.outcome, StartOutcome::HandedOver);
  EXPECT_FALSE(state_.IsQuarantined(2));
  EXPECT_EQ(model_.Notes().front(), "1: the trial of version 2 was not in place; journal closed");
}

// The kExit fake ends without a marker and is rolled back. The quarantined name takes ".EXE" from
// the running exe, while the staged file keeps ".exe".
TEST_F(ApplierTest, CapitalExtensionIsKeptForTheQuarantinedName) {
  const auto exe = folder_.path() / "game" / "TELVORA.EXE";
  WriteBytes(exe, v1_);
  const std::string v2 = ModelExe(2, FakeBehaviour::kExit);
  Stage(v2, 2);
  const StartDecision d = *model_.PlayerStart(exe);
  EXPECT_EQ(d.outcome, StartOutcome::RolledBack);
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "game" / "quarantine" /
                                      ("2-" + Sha256Hex(v2) + ".EXE")));
  EXPECT_EQ(state_.StagedExePath(2, Sha256Hex(v2)).extension(), ".exe");
}

struct CopyCase {
  std::string name;
  std::function<void(std::string&)> bend;
  std::string message;
};

TEST_F(ApplierTest, StagedExeThatIsNotThePointersIsRefusedAndDeleted) {
  const std::string v2 = ModelExe(2, FakeBehaviour::kGood);
  const std::string size = std::to_string(v2.size());
  // Each case restages the launcher and then changes or removes the staged exe. A length check,
  // the hash check or the missing-file path must refuse it, leaving no incoming file, no staged
  // files and no start.
  const std::vector<CopyCase> cases = {
      {"longer", [](std::string& b) { b += 'x'; },
       "the staged exe is longer than the pointer's " + size + " bytes"},
      {"shorter", [](std::string& b) { b.pop_back(); },
       "the staged exe is " + std::to_string(v2.size() - 1) + " bytes, the pointer says " + size},
      {"one wrong byte", [](std::string& b) { b[3] ^= 1; },
       "the staged exe does not hash to the pointer's sha256"},
      {"missing", nullptr, "the staged exe is missing"},
  };
  WriteBytes(exe_, v1_);
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Stage(v2, 2);
    const auto staged = state_.StagedExePath(2, Sha256Hex(v2));
    std::string bytes = v2;
    if (c.bend) {
      c.bend(bytes);
      WriteBytes(staged, bytes);
    } else {
      std::filesystem::remove(staged);
    }
    const StartDecision d = Player();
    EXPECT_EQ(d.outcome, StartOutcome::StagedRefused);
    EXPECT_EQ(d.message, c.message);
    EXPECT_EQ(ReadBytes(exe_), v1_);
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "game" / "Telvora.incoming.exe"));
    EXPECT_TRUE(StagedIsEmpty());
    EXPECT_TRUE(model_.Started().empty());
  }
}

TEST_F(ApplierTest, StagedPointerThatNoLongerVerifiesIsRefused) {
  WriteBytes(exe_, v1_);
  const std::string v2 = ModelExe(2, FakeBehaviour::kGood);
  Stage(v2, 2);
  auto record = state_.ReadStagedPointer();
  // The prefix "\"version\":" is 10 characters long, so this index is the digit 2, which becomes 3
  // and breaks the signature.
  record->body[record->body.find("\"version\":2") + 10] = '3';
  state_.SaveStagedPointer(record->body, record->signature);
  const StartDecision d = Player();
  EXPECT_EQ(d.outcome, StartOutcome::StagedRefused);
  EXPECT_EQ(d.message.rfind("the staged pointer no longer verifies: launcher/pointer.sig: ", 0), 0u)
      << d.message;
  EXPECT_TRUE(model_.Started().empty());
}

// Once crashed and quarantined, version 2 is refused by CheckVersion when staged again, so it
// started only once.
TEST_F(ApplierTest, QuarantinedVersionIsNeverAppliedAgain) {
  WriteBytes(exe_, v1_);
  const std::string v2 = ModelExe(2, FakeBehaviour::kCrash);
  Stage(v2, 2);
  EXPECT_EQ(Player().outcome, StartOutcome::RolledBack);
  Stage(v2, 2);
  const StartDecision d = Player();
  EXPECT_EQ(d.outcome, StartOutcome::StagedRefused);
  EXPECT_EQ(d.message,
            "launcher pointer: version 2 is at or below a launcher version that failed to start "
            "here (2, quarantined)");
  EXPECT_EQ(model_.Started(), (std::vector<std::int64_t>{2}));
}

// Nine failed renames followed by a success make 10 attempts with 9 pauses of 300 ms. Ten failures
// throw after 9 pauses. A missing source throws FileNotFoundException with no pause.
TEST_F(ApplierTest, MoveRetriesSharingViolationsTenTimesInAll) {
  int pauses = 0;
  auto options = model_.OptionsFor(exe_, 1);
  options.sleep = [&](Duration d) {
    EXPECT_EQ(d, 300ms);
    ++pauses;
  };
  const auto from = folder_.Touch("a.exe");
  const auto to = folder_.path() / "b.exe";

  files_.FailRenames(from, 9);
  SelfUpdateApplier::Move(options, from, to, false);
  EXPECT_TRUE(std::filesystem::exists(to));
  EXPECT_EQ(pauses, 9);

  pauses = 0;
  files_.FailRenames(to, 10);
  EXPECT_THROW(SelfUpdateApplier::Move(options, to, from, false), IOException);
  EXPECT_TRUE(std::filesystem::exists(to));
  EXPECT_EQ(pauses, 9);

  pauses = 0;
  EXPECT_THROW(SelfUpdateApplier::Move(options, folder_.path() / "none.exe", from, false),
               FileNotFoundException);
  EXPECT_EQ(pauses, 0);
}

// With two attempts, overwriting a running image is refused with denied access and TryDelete
// leaves it in place. Renaming it works, and its running mark follows the file.
TEST_F(ApplierTest, RunningExeCannotBeOverwrittenButMayBeRenamed) {
  const auto running = folder_.Touch("run.exe", "image");
  const auto other = folder_.Touch("other.exe", "other");
  files_.AddRunning(running);
  auto options = model_.OptionsFor(exe_, 1);
  options.move_attempts = 2;
  EXPECT_THROW(SelfUpdateApplier::Move(options, other, running, true), UnauthorizedAccessException);
  files_.TryDelete(running);
  EXPECT_TRUE(std::filesystem::exists(running));
  SelfUpdateApplier::Move(options, running, folder_.path() / "moved.exe", false);
  EXPECT_TRUE(files_.IsRunning(folder_.path() / "moved.exe"));
}

// MarkStarted must write no marker for a quarantined version, nor for an exe whose hash is the
// trial's but which reports another version.
TEST_F(ApplierTest, MarkStartedRefusesAQuarantinedVersionAndAnExeReportingAnother) {
  auto options = model_.OptionsFor(exe_, 2);
  state_.Quarantine(2, std::string(64, 'a'), "it crashed");
  SelfUpdateApplier::MarkStarted(options);
  EXPECT_FALSE(state_.HasMarker(2));

  const std::string v3 = ModelExe(3, FakeBehaviour::kGood);
  WriteBytes(exe_, v3);
  state_.SaveTrial({3, Sha256Hex(v3), Sha256Hex(v1_), 1, TrialPhase::Started, 0});
  SelfUpdateApplier::MarkStarted(model_.OptionsFor(exe_, 4));
  EXPECT_FALSE(state_.HasMarker(4));
  EXPECT_EQ(model_.Notes().back(),
            "4: this exe is on trial as version 3 but reports 4; no start marker");
}

}  // namespace
}  // namespace kova::updater
