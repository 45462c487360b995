// The start-time preflight as the launcher builds it, against signed launcher releases served over
// TLS on loopback, with the testkit's fake launcher as the launcher that is swapped in and
// started. The watchdog runs on a manual clock; nothing here waits on a time but for events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/clock.h"
#include "base/crypto/crypto.h"
#include "core/build_channel.h"
#include "core/composition_root.h"
#include "testkit/net/scripted_server.h"
#include "testkit/net/serve_tree.h"
#include "testkit/release/head_builder.h"
#include "testkit/release/host_tree.h"
#include "testkit/release/release_builder.h"
#include "testkit/selfupdate/fake_launcher.h"
#include "testkit/selfupdate/launcher_model.h"
#include "testkit/updater/test_folder.h"
#include "updater/state/self_update_state.h"

namespace kova::core {
namespace {

using ::testing::HasSubstr;
using testkit::FakeBehaviour;

class PreflightOverTlsTest : public ::testing::Test {
 protected:
  PreflightOverTlsTest() { testkit::WriteFakeLauncher(exe_, Launcher(1)); }

  testkit::FakeLauncherSpec Launcher(std::int64_t version) const {
    testkit::FakeLauncherSpec wanted;
    wanted.version = version;
    wanted.behaviour = FakeBehaviour::kGood;
    wanted.state_dir = per_user_ / "state";
    wanted.marker_wait_ms = 10'000;
    wanted.hold_ms = 300;
    return wanted;
  }

  // A valid head and the launcher pointer of `version`; `chunks` changes how chunks are served.
  void Publish(std::int64_t version, std::function<void(testkit::ScriptedRoute&)> chunks = {}) {
    next_ = testkit::MakeFakeLauncher(Launcher(version));
    testkit::PointerSpec pointer;
    pointer.version = version;
    pointer.launcher = next_;
    pointer.chunk_max = 1 << 20;
    testkit::HeadSpec head;
    const std::int64_t now = ToUnixMillis(RealClock::Instance().UtcNow()) / 1000;
    head.issued = now - 60;
    head.expires = now + 3600;
    const testkit::BuiltRelease release = testkit::BuildRelease();
    head.manifest = release.Ref();
    testkit::HostTree tree;
    tree.AddRelease(release)
        .AddHead(testkit::BuildHead(head))
        .AddPointer(testkit::BuildPointer(pointer));
    for (const auto& [path, bytes] : tree.Files()) {
      testkit::ScriptedRoute route;
      route.body = bytes;
      if (chunks && path.starts_with("chunks/")) chunks(route);
      server_.Route("/" + path, route);
    }
  }

  std::unique_ptr<CompositionRoot> Root() {
    StartPlan plan;
    plan.per_user_folder = per_user_;
    plan.exe_path = exe_;
    plan.running_version = 1;
    plan.preflight_due = true;
    plan.decision = updater::StartDecision{};
    CompositionRoot::Seams seams;
    seams.channel =
        ChannelService{testkit::TestTrust(), server_.BaseUrl(),      server_.BaseUrl(), "",
                       server_.CaFile(),     BuildChannel::Streams()};
    seams.ui_culture = "en-GB";
    seams.timers = &timers_;
    return std::make_unique<CompositionRoot>(std::move(plan), std::move(seams));
  }

  // Runs the preflight on a worker as the updater window does. Once the download has started,
  // this thread moves the manual clock one watchdog tick at a time, each once it is armed.
  PreflightResult Run(SelfUpdatePreflight& preflight, CancelToken token, bool drive) {
    std::atomic<bool> downloading{false};
    auto result = std::async(std::launch::async, [&] {
      return preflight.RunAsync(
          [&](const PreflightProgress& p) {
            if (p.stage == 1) downloading = true;
          },
          token);
    });
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
      if (drive && downloading && timers_.WaitForPending(1, std::chrono::milliseconds(50))) {
        clock_.Advance(std::chrono::milliseconds(250));
      }
    }
    return result.get();
  }

  updater::TestFolder folder_;
  std::filesystem::path per_user_ = folder_.path() / "per-user";
  std::filesystem::path exe_ =
      folder_.path() / "launcher" /
      ("Telvora.Test" + testkit::FakeLauncherProgram().extension().string());
  testkit::ScriptedServer server_;
  ManualClock clock_;
  TimerService timers_{clock_};
  std::string next_;
};

TEST_F(PreflightOverTlsTest, NothingToDoWhenTheRunningLauncherIsTheNewest) {
  Publish(1);
  auto root = Root();
  const PreflightResult result = Run(*root->Preflight(), {}, false);
  EXPECT_EQ(result.outcome, PreflightOutcome::UpToDate) << result.message;
  EXPECT_FALSE(result.Exit());
  EXPECT_EQ(testkit::ReadBytes(exe_), testkit::MakeFakeLauncher(Launcher(1)));
}

TEST_F(PreflightOverTlsTest, ANewerLauncherIsDownloadedAndHandedOver) {
  Publish(2);
  auto root = Root();
  const PreflightResult result = Run(*root->Preflight(), {}, false);
  ASSERT_EQ(result.outcome, PreflightOutcome::HandedOver) << result.message;
  EXPECT_TRUE(result.Exit());
  ASSERT_TRUE(result.decision);
  EXPECT_TRUE(result.decision->must_exit);
  // The new launcher now stands at the launcher's path, and it started and marked itself.
  EXPECT_EQ(testkit::ReadBytes(exe_), next_);
  EXPECT_TRUE(updater::SelfUpdateState(per_user_ / "state").HasMarker(2));
}

TEST_F(PreflightOverTlsTest, AStalledDownloadIsCutByTheWatchdog) {
  Publish(2, [](testkit::ScriptedRoute& chunk) { chunk.stall_after = 100; });
  auto root = Root();
  const PreflightResult result = Run(*root->Preflight(), {}, true);
  EXPECT_EQ(result.outcome, PreflightOutcome::Stalled) << result.message;
  EXPECT_FALSE(result.Exit());
  EXPECT_EQ(testkit::ReadBytes(exe_), testkit::MakeFakeLauncher(Launcher(1)));
  server_.Stop();
}

TEST_F(PreflightOverTlsTest, ClosingTheWindowCancelsTheDownload) {
  Publish(2, [](testkit::ScriptedRoute& chunk) { chunk.hold = true; });
  auto root = Root();
  CancelSource window;
  std::atomic<bool> finished{false};
  std::thread closer([&] {
    // The player closes the window once the download has asked for its first chunk.
    while (!finished) {
      for (const testkit::RecordedRequest& r : server_.Requests()) {
        if (r.target.starts_with("/chunks/")) {
          window.Cancel();
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const PreflightResult result = Run(*root->Preflight(), window.Token(), false);
  finished = true;
  closer.join();
  EXPECT_EQ(result.outcome, PreflightOutcome::Cancelled) << result.message;
  EXPECT_TRUE(result.Exit());
  EXPECT_THAT(result.message, HasSubstr("the updater window was closed"));
  server_.Stop();
}

}  // namespace
}  // namespace kova::core
