// The transaction stopped at every mutating file call (in a child process that ends at once),
// then recovered, and in a second round stopped inside the recovery too: the listed files are
// always exactly the old or exactly the new release, the release record agrees, the player's
// and foreign files are untouched, nothing of the transaction is left but ready downloads, and
// the next run completes the update.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "base/crypto/crypto.h"
#include "testkit/crash/crash_child.h"
#include "testkit/crash/crash_file_ops.h"
#include "testkit/release/release_builder.h"
#include "testkit/updater/test_folder.h"
#include "updater/client/transaction.h"

namespace kova::updater {
namespace {

namespace fs = std::filesystem;
using testkit::ChildEnd;
using testkit::CrashingFileOps;
using testkit::RunInChild;
using testkit::UnflushedFileOps;

struct CrashRelease {
  std::string sha256;
  std::vector<FileEntry> files;
  std::map<std::string, std::string> contents;  // path -> content

  void Add(std::string path, std::string content, Tier tier) {
    files.push_back({path, static_cast<std::int64_t>(content.size()), Sha256Hex(content), tier, {}});
    contents[path] = std::move(content);
  }

  // The signed form of the same files, for the checker.
  Manifest Signed() const {
    testkit::ManifestSpec spec;
    spec.files.clear();
    for (const auto& entry : files) {
      spec.files.push_back({entry.path, contents.at(entry.path),
                            std::string(KovaManifest::TierName(entry.tier))});
    }
    return KovaManifest::Parse(testkit::BuildRelease(spec).manifest);
  }
};

// A simple check of the folder against a release: no problem with any listed file.
std::vector<std::string> CheckProblems(const fs::path& folder, const Manifest& manifest) {
  ClientChecker checker(folder, 2);
  ArtMap art;
  const auto report = checker.Check(manifest, CheckMode::Simple, art, 3,
                                    [](std::int64_t) { return 0; }, CancelToken::None());
  std::vector<std::string> out;
  for (const auto& problem : report.problems) out.push_back(problem.ToString());
  return out;
}

CrashRelease OldRelease() {
  CrashRelease r{Sha256Hex("release A"), {}, {}};
  r.Add("system/l2.exe", "exe A", Tier::Protect);
  r.Add("system/keep.dat", "keep", Tier::Protect);
  r.Add("maps/old/gone.unr", "gone", Tier::Art);  // only file two levels deep
  r.Add("maps/stay.unr", "stay", Tier::Art);
  r.Add("system/option.ini", "retail options", Tier::Player);
  return r;
}

CrashRelease NewRelease() {
  CrashRelease r{Sha256Hex("release B"), {}, {}};
  r.Add("system/l2.exe", "exe B", Tier::Protect);
  r.Add("system/keep.dat", "keep", Tier::Protect);
  r.Add("maps/stay.unr", "stay", Tier::Art);
  r.Add("l2text/new.dat", "fresh", Tier::Protect);
  r.Add("system/rep1.dat", "REPEAT", Tier::Protect);
  r.Add("textures/rep2.utx", "REPEAT", Tier::Art);
  r.Add("textures/pic.utx", "picture", Tier::Art);  // an empty folder stands there at first
  r.Add("system/option.ini", "retail options", Tier::Player);
  r.Add("system/windowsinfo.ini", "default window", Tier::Player);
  return r;
}

const std::map<std::string, std::string> kForeign = {
    {"system/option.ini", "player's settings"},
    {"system/foreign.dll", "foreign"},
    {"notes.txt", "player notes"},
};

std::optional<std::string> ReadFile(const fs::path& path) {
  if (!fs::is_regular_file(fs::symlink_status(path))) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

enum class Scenario { kSwitch, kRepair };

const char* ScenarioName(Scenario scenario) {
  return scenario == Scenario::kSwitch ? "Switch" : "Repair";
}

// The releases, the client folders built for a scenario, the runs and the checks, shared by the
// fixtures below (each names its scenario from its own parameter).
class CrashFixture : public ::testing::Test {
 protected:
  virtual Scenario Which() const = 0;

  struct World {
    TestFolder client;
    TestFolder state;
    fs::path Record() const { return state.path() / "installed"; }
    std::string Installed() const { return ReadFile(Record()).value_or(""); }
  };

  mutable UnflushedFileOps disk_;
  const CrashRelease old_ = OldRelease();
  const CrashRelease new_ = NewRelease();
  const Manifest old_signed_ = old_.Signed();
  const Manifest new_signed_ = new_.Signed();

  CrashRelease Before() const { return Which() == Scenario::kSwitch ? old_ : new_; }

  void Build(World& w) const {
    const CrashRelease before = Before();
    for (const auto& [path, content] : before.contents) w.client.Touch(path, content);
    for (const auto& [path, content] : kForeign) w.client.Touch(path, content);
    if (Which() == Scenario::kSwitch) {
      w.client.MakeFolder("textures/pic.utx/empty");
    } else {  // damage to repair
      w.client.Touch("system/l2.exe", "exe B, damaged");
      fs::remove(w.client.path() / "l2text/new.dat");
      fs::remove(w.client.path() / "textures/rep2.utx");
    }
    std::ofstream(w.Record()) << before.sha256;
  }

  // What an update run plans from the folder as it is: replacements of everything that differs,
  // removals of the installed release's files that the target drops. Staging leaves ready files.
  struct Plan {
    std::vector<FileEntry> replace;
    std::vector<FileEntry> remove;
  };
  Plan MakePlan(const World& w, const Transaction& t) const {
    Plan plan;
    for (const auto& entry : new_.files) {
      const auto full = w.client.path() / entry.path;
      if (entry.tier == Tier::Player && fs::exists(fs::symlink_status(full))) continue;
      if (ReadFile(full) == new_.contents.at(entry.path)) continue;
      plan.replace.push_back(entry);
      fs::create_directories(t.ReadyPath(entry.sha256).parent_path());
      std::ofstream(t.ReadyPath(entry.sha256), std::ios::binary) << new_.contents.at(entry.path);
    }
    if (w.Installed() == old_.sha256) {
      for (const auto& entry : old_.files) {
        if (entry.tier != Tier::Player && !new_.contents.contains(entry.path) &&
            fs::is_regular_file(w.client.path() / entry.path)) {
          plan.remove.push_back(entry);
        }
      }
    }
    return plan;
  }

  void Update(World& w, FileOps& ops) const {
    ClientChecker checker(w.client.path(), 1);
    Transaction t(checker, ops);
    const std::string installed = w.Installed();
    t.Begin(installed, new_.sha256);
    const Plan plan = MakePlan(w, t);
    for (const auto& entry : plan.replace) t.AddReplace(entry);
    for (const auto& entry : plan.remove) t.AddRemove(entry);
    t.Commit([&] { ops.WriteAtomic(w.Record(), new_.sha256); }, [&] { return w.Installed(); });
  }

  int Recover(World& w, FileOps& ops) const {
    ClientChecker checker(w.client.path(), 1);
    Transaction t(checker, ops);
    std::string note;
    return t.Recover(w.Installed(), note);
  }

  // The listed files of both releases as they are on disk.
  std::map<std::string, std::optional<std::string>> Listed(const World& w) const {
    std::map<std::string, std::optional<std::string>> out;
    for (const auto* release : {&old_, &new_}) {
      for (const auto& entry : release->files) {
        if (entry.tier != Tier::Player) out[entry.path] = ReadFile(w.client.path() / entry.path);
      }
    }
    return out;
  }
  std::map<std::string, std::optional<std::string>> Expected(const World& w, bool updated) const {
    auto out = Listed(w);
    for (auto& [path, content] : out) {
      if (updated) {
        const auto it = new_.contents.find(path);
        content = it == new_.contents.end() ? std::nullopt : std::optional(it->second);
      }
    }
    return out;
  }

  void ExpectConsistent(const World& w, const std::map<std::string, std::optional<std::string>>& before,
                        const std::string& where) const {
    SCOPED_TRACE(where);
    const auto now = Listed(w);
    auto updated = Expected(w, true);
    const bool is_new = now == updated;
    EXPECT_TRUE(is_new || now == before) << "a mix of the old and the new release";
    if (Which() == Scenario::kSwitch) {
      EXPECT_EQ(w.Installed(), is_new ? new_.sha256 : old_.sha256);
      EXPECT_EQ(CheckProblems(w.client.path(), is_new ? new_signed_ : old_signed_),
                std::vector<std::string>{});
    } else {
      EXPECT_EQ(w.Installed(), new_.sha256);
    }
    for (const auto& [path, content] : kForeign) {
      EXPECT_EQ(ReadFile(w.client.path() / path), content) << path;
    }
    const auto window = ReadFile(w.client.path() / "system/windowsinfo.ini");
    EXPECT_TRUE(!window || *window == "default window");
    const fs::path work = w.client.path() / ".kova-update";
    EXPECT_FALSE(fs::exists(work / "journal.json"));
    // Nothing of the transaction is left but the downloads that the next one may take.
    EXPECT_FALSE(fs::exists(work / "backup"));
    EXPECT_FALSE(fs::exists(work / "committed"));
    if (fs::is_directory(work / "staged")) {
      for (const auto& entry : fs::directory_iterator(work / "staged")) {
        EXPECT_TRUE(entry.is_regular_file() && entry.path().extension() == ".ok") << entry.path();
      }
    }
  }

  // The next run, uninterrupted, leaves exactly the new release.
  void ExpectNextRunCompletes(World& w) const {
    Update(w, disk_);
    EXPECT_EQ(Listed(w), Expected(w, true));
    EXPECT_EQ(CheckProblems(w.client.path(), new_signed_), std::vector<std::string>{});
    EXPECT_EQ(w.Installed(), new_.sha256);
    EXPECT_EQ(ReadFile(w.client.path() / "system/option.ini"), "player's settings");
    EXPECT_FALSE(fs::exists(w.client.path() / "maps/old"));
    EXPECT_TRUE(fs::exists(w.client.path() / "maps"));
  }

  // Crashes the update at its k-th call; false when it completed instead.
  bool CrashUpdateAt(World& w, long k) const {
    const ChildEnd end = RunInChild([&] {
      CrashingFileOps ops(disk_, k);
      Update(w, ops);
    });
    EXPECT_TRUE(end == ChildEnd::kCrashed || end == ChildEnd::kCompleted) << "k=" << k;
    return end == ChildEnd::kCrashed;
  }
};

class CrashTest : public CrashFixture, public ::testing::WithParamInterface<Scenario> {
 protected:
  Scenario Which() const override { return GetParam(); }
};

// Crashing the recovery at every point after every crash of the update is many runs: they are
// split into shards that run as tests of their own, shard s of kShards taking the update's
// crashes k with k = s (mod kShards). Together the shards cover every k.
constexpr int kShards = 4;

class RecoveryCrashTest : public CrashFixture,
                          public ::testing::WithParamInterface<std::tuple<Scenario, int>> {
 protected:
  Scenario Which() const override { return std::get<0>(GetParam()); }
  int Shard() const { return std::get<1>(GetParam()); }
};

TEST_P(CrashTest, EveryCrashOfTheUpdateIsRecovered) {
  long k = 1;
  for (;; ++k) {
    World w;
    Build(w);
    const auto before = Listed(w);
    if (!CrashUpdateAt(w, k)) {
      ExpectConsistent(w, before, "completed");
      EXPECT_EQ(Listed(w), Expected(w, true));
      break;
    }
    Recover(w, disk_);
    ExpectConsistent(w, before, "crash at " + std::to_string(k));
    ExpectNextRunCompletes(w);
    if (HasFailure()) break;
  }
  EXPECT_GT(k, 15);  // the fixture really exercised many steps
}

TEST_P(RecoveryCrashTest, EveryCrashOfTheRecoveryIsRecoveredAgain) {
  long steps;
  {
    World probe;
    Build(probe);
    CrashingFileOps counting(disk_);
    Update(probe, counting);
    steps = counting.Calls();
  }
  // Every shard has crashes of the update to go through.
  ASSERT_GE(steps, kShards);
  long crashed_updates = 0;
  for (long k = Shard(); k <= steps; k += kShards) {
    ++crashed_updates;
    for (long r = 1;; ++r) {
      World w;
      Build(w);
      const auto before = Listed(w);
      ASSERT_TRUE(CrashUpdateAt(w, k));
      const ChildEnd end = RunInChild([&] {
        CrashingFileOps ops(disk_, r);
        Recover(w, ops);
      });
      ASSERT_TRUE(end == ChildEnd::kCrashed || end == ChildEnd::kCompleted);
      Recover(w, disk_);
      ExpectConsistent(w, before, "update crash " + std::to_string(k) + ", recovery crash " +
                                      std::to_string(r));
      if (HasFailure()) return;
      if (end == ChildEnd::kCompleted) break;
    }
  }
  EXPECT_GT(crashed_updates, 0);  // the shard really exercised steps of the update
}

INSTANTIATE_TEST_SUITE_P(Releases, CrashTest,
                         ::testing::Values(Scenario::kSwitch, Scenario::kRepair),
                         [](const auto& info) { return ScenarioName(info.param); });

INSTANTIATE_TEST_SUITE_P(Releases, RecoveryCrashTest,
                         ::testing::Combine(::testing::Values(Scenario::kSwitch, Scenario::kRepair),
                                            ::testing::Range(1, kShards + 1)),
                         [](const auto& info) {
                           return std::string(ScenarioName(std::get<0>(info.param))) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "of" +
                                  std::to_string(kShards);
                         });

}  // namespace
}  // namespace kova::updater
