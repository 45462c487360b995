// Crash safety of the launcher swap, tested by crashing: a child process runs one start of the
// launcher and ends at once before its K-th change (no destructors; the kernel drops the lock).
// Then the player starts whatever is at the launcher's path until the state settles: the new
// launcher with its start marker, or the old one with the new version quarantined for good.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/crypto/crypto.h"
#include "testkit/crash/crash_child.h"
#include "testkit/release/release_builder.h"
#include "testkit/selfupdate/launcher_model.h"
#include "testkit/selfupdate/test_exe_files.h"
#include "testkit/updater/test_folder.h"
#include "updater/state/self_update_state.h"

namespace kova::updater {
namespace {

using testkit::FakeBehaviour;
using testkit::ModelExe;
using testkit::ReadBytes;
using testkit::WriteBytes;

enum class Settles { kOnTheNew, kOnTheOld };

struct Scenario {
  std::string name;
  FakeBehaviour next;
  // -1: a fresh swap from a staged launcher; else the watcher died and the launcher on trial
  // has started this often unwatched.
  std::int32_t unwatched_starts;
  Settles settles;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class World {
 public:
  explicit World(const Scenario& s) : next_(ModelExe(2, s.next)) {
    SelfUpdateState state(user_);
    if (s.unwatched_starts < 0) {
      WriteBytes(exe_, old_);
      testkit::PointerSpec spec;
      spec.version = 2;
      spec.launcher = next_;
      const testkit::BuiltPointer p = testkit::BuildPointer(spec);
      WriteBytes(state.StagedExePath(2, Sha256Hex(next_)), next_);
      state.SaveStagedPointer(p.pointer, p.signature);
    } else {
      WriteBytes(exe_, next_);
      WriteBytes(previous_, old_);
      state.SaveTrial(
          {2, Sha256Hex(next_), Sha256Hex(old_), 1, TrialPhase::Started, s.unwatched_starts});
    }
  }

  // One start that ends before its k-th change; false when the start completed first.
  bool CrashedStart(int k, const std::filesystem::path& log) {
    const testkit::ChildEnd end = testkit::RunInChild([&] {
      testkit::TestExeFiles files;
      files.CrashAt(k, log);
      testkit::LauncherModel model(user_, files);
      model.PlayerStart(exe_);
    });
    EXPECT_TRUE(end == testkit::ChildEnd::kCrashed || end == testkit::ChildEnd::kCompleted)
        << "the start failed on its own";
    return end == testkit::ChildEnd::kCrashed;
  }

  void PlayerStart() {
    testkit::TestExeFiles files;
    testkit::LauncherModel model(user_, files);
    model.PlayerStart(exe_);
  }

  bool Settled(Settles settles) const {
    SelfUpdateState state(user_);
    if (!std::filesystem::exists(exe_) || state.LoadTrial() || state.TrialIsDamaged()) {
      return false;
    }
    if (settles == Settles::kOnTheNew) return ReadBytes(exe_) == next_ && state.HasMarker(2);
    return ReadBytes(exe_) == old_ && state.IsQuarantined(2) && !state.HasMarker(2);
  }

  bool LauncherMissing() const { return !std::filesystem::exists(exe_); }
  bool PreviousIsTheOld() const { return ReadBytes(previous_) == old_; }
  std::string Describe() const {
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
      text += entry.path().lexically_relative(folder_.path()).string() + "\n";
    }
    return text;
  }

 private:
  TestFolder folder_;
  std::filesystem::path user_ = folder_.path() / "user";
  std::filesystem::path exe_ = folder_.path() / "game" / "Telvora.exe";
  std::filesystem::path previous_ = folder_.path() / "game" / "Telvora.previous.exe";
  std::string old_ = ModelExe(1, FakeBehaviour::kGood);
  std::string next_;
};

std::string LastLine(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::string line;
  std::string last;
  while (std::getline(in, line)) last = line;
  return last;
}

class SwapCrashTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(SwapCrashTest, SettlesWithinThreeStartsAfterACrashAtAnyChange) {
  const Scenario& s = GetParam();
  TestFolder logs;
  int gaps = 0;
  int k = 1;
  for (;; ++k) {
    SCOPED_TRACE("crash before change " + std::to_string(k));
    World world(s);
    const auto log = logs.path() / ("changes-" + std::to_string(k));
    const bool crashed = world.CrashedStart(k, log);

    if (crashed && world.LauncherMissing()) {
      // The one window the design leaves: between moving the running exe aside and moving its
      // replacement in. Both files are still there beside the launcher's path.
      const std::string change = LastLine(log);
      EXPECT_TRUE(change == "rename Telvora.incoming.exe -> Telvora.exe" ||
                  change == "rename Telvora.previous.exe -> Telvora.exe")
          << change;
      EXPECT_TRUE(world.PreviousIsTheOld() ||
                  change == "rename Telvora.previous.exe -> Telvora.exe");
      ++gaps;
      continue;
    }
    int starts = 0;
    while (!world.Settled(s.settles) && starts < 3) {
      world.PlayerStart();
      ++starts;
    }
    EXPECT_TRUE(world.Settled(s.settles)) << "after " << starts << " starts\n" << world.Describe();
    // Settled means settled: one more start changes nothing and applies nothing again.
    world.PlayerStart();
    EXPECT_TRUE(world.Settled(s.settles)) << world.Describe();
    if (!crashed) break;
  }
  EXPECT_GT(k, 3);
  EXPECT_LE(gaps, 2);
  RecordProperty("changes", k);
  RecordProperty("gaps", gaps);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, SwapCrashTest,
    ::testing::Values(
        Scenario{"FreshSwapOfAGoodLauncher", FakeBehaviour::kGood, -1, Settles::kOnTheNew},
        Scenario{"FreshSwapOfACrashingLauncher", FakeBehaviour::kCrash, -1, Settles::kOnTheOld},
        Scenario{"FreshSwapOfAHangingLauncher", FakeBehaviour::kHang, -1, Settles::kOnTheOld},
        Scenario{"ThirdUnwatchedStartRollsItselfBack", FakeBehaviour::kCrash, 2,
                 Settles::kOnTheOld},
        Scenario{"LauncherOnTrialWritesItsMarker", FakeBehaviour::kGood, 0, Settles::kOnTheNew}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kova::updater
