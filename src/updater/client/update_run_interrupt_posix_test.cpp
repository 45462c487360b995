#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/files.h"
#include "testkit/crash/crash_file_ops.h"
#include "testkit/platform/files_test_support.h"
#include "testkit/tpm/child_process.h"
#include "testkit/updater/update_run_test_support.h"

namespace kova::updater {
namespace {

namespace fs = std::filesystem;
using testkit::BuildRelease;
using testkit::BuiltRelease;
using Strings = std::vector<std::string>;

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

// The body the parent starts as a child process and kills at a random moment, or, with
// KOVA_CHILD_CRASH_AT=k, ends at its k-th change to the disk (one download at a time, so that k
// names the same point in every run).
TEST(UpdateRunChild, RunsOneUpdate) {
  const char* client = std::getenv("KOVA_CHILD_CLIENT");
  if (client == nullptr) GTEST_SKIP() << "only run as the child of the interruption test";
  UpdaterOptions options(client, std::getenv("KOVA_CHILD_STATE"), TestTrust(),
                         {std::getenv("KOVA_CHILD_URL")}, {std::getenv("KOVA_CHILD_URL")});
  options.CaFile = std::getenv("KOVA_CHILD_CA");
  options.Clock = [] { return testkit::kTestEpoch + 600; };
  options.Parallelism = 2;
  if (const char* crash_at = std::getenv("KOVA_CHILD_CRASH_AT")) {
    options.Parallelism = 1;
    testkit::CrashAtSeamChange(std::stol(crash_at));
  }
  Updater updater(options);
  updater.SetExecutablePath(std::nullopt);
  updater.RunAsync(CheckMode::Simple, {});
}

class UpdateRunInterruptTest : public ::testing::Test, public UpdateRunFixture {
 protected:
  pid_t StartChild(std::optional<long> crash_at = std::nullopt) {
    std::vector<std::string> env = {
        "KOVA_CHILD_CLIENT=" + Utf8Of(Client()), "KOVA_CHILD_STATE=" + Utf8Of(StateFolder()),
        "KOVA_CHILD_URL=" + Server().BaseUrl(), "KOVA_CHILD_CA=" + Server().CaFile()};
    if (crash_at) env.push_back("KOVA_CHILD_CRASH_AT=" + std::to_string(*crash_at));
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

// Releases small enough that an update makes few changes: an executable of three chunks and a
// map that move every version, a library that stays, a file each version has alone, and the
// player's own settings file.
BuiltRelease SmallVersion(std::int64_t version) {
  testkit::ManifestSpec manifest;
  manifest.version = version;
  const auto seed = static_cast<std::uint32_t>(version * 10);
  manifest.files = {
      {"system/l2.exe", Noise(12000, seed)},
      {"system/engine.dll", "the engine"},
      {"system/option.ini", "[Video]\nGamma=1\n", "player"},
      {"maps/a.unr", Noise(5000, seed + 1), "art"},
      {"system/only-" + std::to_string(version) + ".dat", "version " + std::to_string(version)}};
  return BuildRelease(manifest);
}

using Files = std::map<std::string, std::string>;

// The art record's lines with each write time told as whether it is the time the file has now
// (two runs write the same files at other times).
std::string ArtRecordAsChecked(const std::string& text, const fs::path& client) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto tab1 = line.find('\t');
    const auto tab2 = line.find('\t', tab1 + 1);
    const auto tab3 = line.find('\t', tab2 + 1);
    const std::string path = line.substr(tab3 + 1);
    const auto info = files::StatNoFollow(client / path);
    const bool now =
        info && std::to_string(info->last_write_ticks) == line.substr(tab2 + 1, tab3 - tab2 - 1);
    out += line.substr(0, tab2) + (now ? "\tthe file's time\t" : "\tanother time\t") + path + "\n";
  }
  return out;
}

// Every file under `folder`, each shown as its text when it is short ASCII (the state records),
// else by its size and SHA-256; the art record as ArtRecordAsChecked tells it. In the state
// folder, the temporary file of a record's atomic write ended before its rename
// ("<record>.tmp-<hex>") is passed over: it stays where it is, since deleting such files at a
// start could delete another launcher's write in progress.
Files FilesUnder(const fs::path& folder, const fs::path& client) {
  static const std::regex kTemporary(R"(\.tmp-[0-9a-f]{16}$)");
  const bool state_folder = folder != client;
  Files out;
  for (const auto& [path, text] : files::test_support::TreeOf(folder)) {
    if (text == "/") continue;  // a folder
    if (state_folder && std::regex_search(path, kTemporary)) continue;
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return c == '\n' || (c >= ' ' && c <= '~'); });
    std::string& shown = out[path];
    if (path.ends_with("/art-record")) {
      shown = ArtRecordAsChecked(text, client);
    } else if (ascii && text.size() <= 120) {
      shown = text;
    } else {
      shown = std::to_string(text.size()) + " bytes, sha256 " + Sha256Hex(text).substr(0, 16);
    }
  }
  return out;
}

// "<path>: <as here> (uninterrupted: <as there>)" for each file that differs.
std::vector<std::string> Differences(const Files& here, const Files& uninterrupted) {
  std::vector<std::string> out;
  const auto shown = [](const Files& files, const std::string& path) {
    const auto it = files.find(path);
    return it == files.end() ? std::string("missing") : "\"" + it->second + "\"";
  };
  Files all = here;
  all.insert(uninterrupted.begin(), uninterrupted.end());
  for (const auto& [path, unused] : all) {
    if (shown(here, path) != shown(uninterrupted, path)) {
      out.push_back(path + ": " + shown(here, path) +
                    " (uninterrupted: " + shown(uninterrupted, path) + ")");
    }
  }
  return out;
}

// Ending the update at every one of its changes is many runs of it: they are split into shards
// that run as tests of their own, shard s of kRunShards ending it at the changes k = s (mod
// kRunShards). Together the shards cover every change.
constexpr int kRunShards = 4;

class UpdateRunCrashTest : public UpdateRunInterruptTest,
                           public ::testing::WithParamInterface<int> {};

// The update from release 1 to release 2 ended at each change it makes to the disk in turn (a
// crash or a kill there), and the launcher started again: the start finishes the update, and
// the game folder and every record in the state folder end exactly as after an uninterrupted
// update.
TEST_P(UpdateRunCrashTest, AnUpdateEndedAtAnyChangeIsFinishedAsIfUninterrupted) {
  Publish(SmallVersion(1));
  ASSERT_EQ(Update().Outcome, UpdateOutcome::Updated);
  Write("system/option.ini", "[Video]\nGamma=7\n");  // the player's change
  const fs::path saved = StateFolder().parent_path() / "saved";
  const auto save = [&](const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  };
  save(Client(), saved / "client");
  save(StateFolder(), saved / "state");
  const auto release = SmallVersion(2);
  Publish(release, 2);

  ASSERT_EQ(testkit::WaitChild(StartChild()), 0);
  const Files client_want = FilesUnder(Client(), Client());
  const Files state_want = FilesUnder(StateFolder(), Client());
  for (const auto& f : release.files) {
    if (f.tier != "player") ASSERT_EQ(Read(f.path), f.content) << f.path;
  }
  ASSERT_EQ(Read("system/option.ini"), "[Video]\nGamma=7\n");

  int ended = 0;
  for (long k = GetParam();; k += kRunShards) {
    save(saved / "client", Client());
    save(saved / "state", StateFolder());
    const int end = testkit::WaitChild(StartChild(k));
    if (end == 0) break;
    ASSERT_EQ(end, testkit::CrashingFileOps::kCrashExitCode) << "the update failed on its own";
    ++ended;
    const UpdateResult restart = Update();
    SCOPED_TRACE("the update ended before its change " + std::to_string(k));
    EXPECT_EQ(restart.InstalledVersion, 2);
    EXPECT_EQ(Differences(FilesUnder(Client(), Client()), client_want), Strings{});
    EXPECT_EQ(Differences(FilesUnder(StateFolder(), Client()), state_want), Strings{});
    if (HasFailure()) break;
  }
  EXPECT_GT(ended, 5);  // the update really made many changes
}

INSTANTIATE_TEST_SUITE_P(Shards, UpdateRunCrashTest, ::testing::Range(1, kRunShards + 1),
                         [](const auto& info) {
                           return std::to_string(info.param) + "of" + std::to_string(kRunShards);
                         });

}  // namespace
}  // namespace kova::updater
