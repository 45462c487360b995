#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "testkit/tpm/child_process.h"
#include "testkit/updater/update_run_test_support.h"

namespace kova::updater {
namespace {

namespace fs = std::filesystem;
using testkit::BuildRelease;
using testkit::BuiltRelease;

constexpr const char* kChildFilter = "--gtest_filter=UpdateRunChild.RunsOneUpdate";

std::string Noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// Release `version`: four files of 512 KiB in 64 KiB chunks whose content moves every version,
// and the player's own settings file.
BuiltRelease Version(std::int64_t version) {
  testkit::ManifestSpec spec;
  spec.version = version;
  spec.chunk_max = 65536;
  const auto seed = static_cast<std::uint32_t>(version * 10);
  spec.files = {{"system/l2.exe", Noise(524288, seed)},
                {"system/engine.dll", Noise(524288, seed + 1)},
                {"system/option.ini", "[Video]\nGamma=1\n", "player"},
                {"maps/a.unr", Noise(524288, seed + 2), "art"},
                {"textures/a.utx", Noise(524288, seed + 3), "art"}};
  return BuildRelease(spec);
}

// The body the parent starts as a child process and kills at a random moment.
TEST(UpdateRunChild, RunsOneUpdate) {
  const char* client = std::getenv("KOVA_CHILD_CLIENT");
  if (client == nullptr) GTEST_SKIP() << "only run as the child of the interruption test";
  UpdaterOptions options(client, std::getenv("KOVA_CHILD_STATE"), TestTrust(),
                         {std::getenv("KOVA_CHILD_URL")}, {std::getenv("KOVA_CHILD_URL")});
  options.CaFile = std::getenv("KOVA_CHILD_CA");
  options.Clock = [] { return testkit::kTestEpoch + 600; };
  options.Parallelism = 2;
  Updater updater(options);
  updater.SetExecutablePath(std::nullopt);
  updater.RunAsync(CheckMode::Simple, {});
}

class UpdateRunInterruptTest : public ::testing::Test, public UpdateRunFixture {
 protected:
  pid_t StartChild() {
    const std::vector<std::string> env = {
        "KOVA_CHILD_CLIENT=" + Utf8Of(Client()), "KOVA_CHILD_STATE=" + Utf8Of(StateFolder()),
        "KOVA_CHILD_URL=" + Server().BaseUrl(), "KOVA_CHILD_CA=" + Server().CaFile()};
    const auto self = fs::read_symlink("/proc/self/exe");
    return testkit::SpawnChild({self.string(), kChildFilter}, fs::temp_directory_path(), env,
                               StateFolder().parent_path() / "child.out",
                               StateFolder().parent_path() / "child.err");
  }
};

TEST_F(UpdateRunInterruptTest, AnUpdateKilledAtAnyMomentIsFinishedByTheNextRun) {
  const auto seed = static_cast<std::uint32_t>(std::random_device{}());
  std::printf("interruption seed %u\n", seed);
  std::mt19937 random(seed);

  Publish(Version(1));
  ASSERT_EQ(Update().Outcome, UpdateOutcome::Updated);
  Write("system/option.ini", "[Video]\nGamma=7\n");  // the player's change

  // How long one whole update takes in a child, to spread the kills over it.
  Publish(Version(2), 2);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(testkit::WaitChild(StartChild()), 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(Update().Outcome, UpdateOutcome::UpToDate);

  int cut_short = 0;  // rounds whose child did not finish
  for (int round = 0; round < 6; ++round) {
    const std::int64_t version = 3 + round;
    const auto release = Version(version);
    Publish(release, static_cast<int>(version));
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(whole) *
                       std::uniform_real_distribution<double>(0.2, 1.0)(random);
    const pid_t child = StartChild();
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    testkit::WaitChild(child);

    const UpdateResult result = Update();
    if (result.Outcome == UpdateOutcome::Updated) ++cut_short;
    EXPECT_NE(result.Outcome, UpdateOutcome::Killed);
    EXPECT_EQ(result.InstalledVersion, version) << "round " << round;
    for (const auto& f : release.files) {
      if (f.tier == "player") continue;
      EXPECT_EQ(Read(f.path), f.content) << f.path << " after round " << round;
    }
    EXPECT_EQ(Read("system/option.ini"), "[Video]\nGamma=7\n") << "round " << round;
    EXPECT_FALSE(fs::exists(Client() / ".kova-update" / "journal.json"));
    EXPECT_FALSE(fs::exists(Client() / ".kova-update" / "backup")) << "round " << round;
    EXPECT_EQ(Update().Outcome, UpdateOutcome::UpToDate) << "round " << round;
  }
  std::printf("%d of 6 updates were cut short\n", cut_short);
}

}  // namespace
}  // namespace kova::updater
