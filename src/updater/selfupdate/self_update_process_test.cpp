// The swap with real processes: the fake launcher program, started through the real starter,
// swaps in a staged release of itself, starts it and watches it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/crypto/crypto.h"
#include "testkit/release/release_builder.h"
#include "testkit/selfupdate/fake_launcher.h"
#include "testkit/selfupdate/fake_launcher_run.h"
#include "testkit/updater/test_folder.h"
#include "updater/selfupdate/launcher_process.h"
#include "updater/state/self_update_state.h"

namespace kova::updater {
namespace {

using namespace std::chrono_literals;
using testkit::FakeBehaviour;
using testkit::FakeLauncherSpec;
using testkit::ReadBytes;
using testkit::WriteBytes;

class SelfUpdateProcessTest : public ::testing::TestWithParam<FakeBehaviour> {
 protected:
  // Both launchers share the state folder, where they record their runs and where the trial and
  // markers live.
  FakeLauncherSpec Spec(std::int64_t version, FakeBehaviour behaviour) {
    FakeLauncherSpec spec;
    spec.version = version;
    spec.behaviour = behaviour;
    spec.state_dir = user_;
    spec.marker_wait_ms = 10'000;  // a sanitised start can take seconds on a busy machine
    spec.marker_poll_ms = 20;
    spec.hold_ms = 300;
    return spec;
  }

  TestFolder folder_;
  std::filesystem::path user_ = folder_.path() / "user";
  std::filesystem::path exe_ = folder_.path() / "game folder" / "Telvora.exe";
};

TEST_P(SelfUpdateProcessTest, OldLauncherSwapsInAndWatchesTheNewOne) {
  const FakeBehaviour behaviour = GetParam();
  const std::string next = testkit::MakeFakeLauncher(Spec(2, behaviour));
  testkit::PointerSpec pointer;
  pointer.version = 2;
  pointer.launcher = next;
  // 1 << 20 is 1,048,576 bytes.
  pointer.chunk_max = 1 << 20;
  const testkit::BuiltPointer p = testkit::BuildPointer(pointer);
  SelfUpdateState state(user_);
  {
    // Stages the new launcher at the path the state derives from its version and content hash,
    // before the pointer naming it is saved.
    const auto staged = state.StagedExePath(2, Sha256Hex(next));
    std::filesystem::create_directories(staged.parent_path());
    std::ofstream(staged, std::ios::binary) << next;
  }
  state.SaveStagedPointer(p.pointer, p.signature);
  const std::string old =
      ReadBytes(testkit::WriteFakeLauncher(exe_, Spec(1, FakeBehaviour::kGood)));

  SelfUpdateExeStarter starter;
  // Starts the old launcher as a real process; it swaps in the staged one, starts it and watches
  // it, and must exit within 60 s.
  auto process = starter.Start(exe_);
  ASSERT_TRUE(process->WaitForExit(60s));

  // Runs are read back from the state folder; as the checks expect, index 0 is the new launcher
  // and index 1 the old one that watched it.
  const auto runs = testkit::FakeRuns(user_);
  ASSERT_GE(runs.size(), 2u) << (runs.empty()
                                     ? ""
                                     : runs[0].outcome + " " + std::to_string(runs[0].version));
  EXPECT_EQ(runs[0].version, 2);
  EXPECT_EQ(runs[0].outcome, "Watched");
  EXPECT_EQ(runs[1].version, 1);
  // Only a good launcher keeps its place and writes its marker; a crashing or hanging one is
  // rolled back.
  if (behaviour == FakeBehaviour::kGood) {
    EXPECT_EQ(runs[1].outcome, "HandedOver");
    EXPECT_EQ(ReadBytes(exe_), next);
    EXPECT_TRUE(state.HasMarker(2));
  } else {
    EXPECT_EQ(runs[1].outcome, "RolledBack");
    EXPECT_EQ(ReadBytes(exe_), old);
    EXPECT_TRUE(state.IsQuarantined(2));
    // The rejected launcher is moved into a quarantine folder beside the game executable, named by
    // version and hash.
    EXPECT_EQ(ReadBytes(exe_.parent_path() / "quarantine" / ("2-" + Sha256Hex(next) + ".exe")),
              next);
  }
  // In every case the trial journal is cleared by the time the old launcher exits.
  EXPECT_FALSE(state.LoadTrial());
  // Let the new launcher finish its own run before the folder goes.
  std::this_thread::sleep_for(500ms);
}

INSTANTIATE_TEST_SUITE_P(Behaviours, SelfUpdateProcessTest,
                         ::testing::Values(FakeBehaviour::kGood, FakeBehaviour::kCrash,
                                           FakeBehaviour::kHang),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

}  // namespace
}  // namespace kova::updater
