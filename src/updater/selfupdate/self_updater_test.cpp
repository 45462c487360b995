/*
 * Tests CheckAsync against a scripted HTTPS server that serves a built pointer, its signature and
 * its chunks into a per-user folder with a non-ASCII name. They cover staging with progress, the
 * AlreadyStaged shortcut and a re-download after tampering, up-to-date and busy results, refusal
 * of a whole-file hash mismatch, a chunk that fails, the missing-host error, and HashFile's empty
 * results.
 */
#include "updater/selfupdate/self_updater.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/crypto/crypto.h"
#include "base/files.h"
#include "base/path_text.h"
#include "testkit/net/scripted_server.h"
#include "testkit/release/release_builder.h"
#include "testkit/updater/test_folder.h"
#include "testkit/updater/trust_test_support.h"
#include "updater/state/self_update_state.h"

namespace kova::updater {
namespace {

using namespace std::chrono_literals;
using testkit::ScriptedRoute;
using testkit::ScriptedServer;

// 3·4096+100 = 12388 bytes, with every seventh byte set to the low byte of its index so the
// content is not uniform.
std::string Launcher(char fill) {
  std::string bytes(3 * 4096 + 100, fill);
  for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i);
  return bytes;
}

class SelfUpdaterTest : public ::testing::Test {
 protected:
  // Serves the pointer, its signature, and each stored chunk under /chunks/<id> at the paths the
  // updater requests.
  void Publish(const testkit::BuiltPointer& p) {
    server_.Route("/launcher/pointer.json", {.body = p.pointer});
    server_.Route("/launcher/pointer.sig", {.body = p.signature});
    for (const auto& [id, chunk] : p.chunks) server_.Route("/chunks/" + id, {.body = chunk.stored});
  }
  testkit::BuiltPointer Pointer(std::int64_t version,
                                std::function<void(testkit::TkJson::Object&)> edit = nullptr) {
    testkit::PointerSpec spec;
    spec.version = version;
    spec.launcher = launcher_;
    spec.edit = std::move(edit);
    return testkit::BuildPointer(spec);
  }
  // A short backoff, budget and grace keep the failing cases quick; each progress report is kept
  // in progress_ for the checks.
  SelfUpdateOptions Options(std::int64_t running = 1) {
    SelfUpdateOptions o(root_, TestTrust(), {server_.BaseUrl()}, running);
    o.ca_file = server_.CaFile();
    o.chunk_backoff = 10ms;
    o.chunk_budget = 200ms;
    o.pointer_grace = 100ms;
    o.progress = [this](const SelfUpdateProgress& p) { progress_.push_back(p); };
    return o;
  }
  SelfUpdateCheck Check(std::int64_t running = 1) {
    return SelfUpdater::CheckAsync(Options(running), CancelToken::None());
  }
  // The staged path follows from the version and the hash of launcher_'s bytes.
  std::filesystem::path StagedExe(std::int64_t version) {
    return state_.StagedExePath(version, Sha256Hex(launcher_));
  }

  TestFolder folder_;
  // A per-user folder whose name lies outside the system's narrow code page (a Cyrillic user
  // name), so that any narrow round trip of a path fails.
  std::filesystem::path root_ = folder_.path() / PathFromUtf8("Пользователь");
  SelfUpdateState state_{root_};
  ScriptedServer server_;
  std::string launcher_ = Launcher('q');
  std::vector<SelfUpdateProgress> progress_;
};

TEST_F(SelfUpdaterTest, StagesThenFindsItStagedThenDownloadsATamperedCopyAgain) {
  Publish(Pointer(2));
  SelfUpdateCheck check = Check();
  ASSERT_EQ(check.outcome, SelfUpdateOutcome::Staged) << check.message;
  EXPECT_EQ(check.source, server_.BaseUrl());
  EXPECT_EQ(check.pointer->Version(), 2);
  EXPECT_EQ(SelfUpdater::HashFile(StagedExe(2), 1 << 20), Sha256Hex(launcher_));
  EXPECT_TRUE(state_.ReadStagedPointer());
  std::filesystem::path partial = StagedExe(2);
  partial += ".partial";
  EXPECT_FALSE(files::Exists(partial));

  ASSERT_FALSE(progress_.empty());
  // The first report is {0, size, 0}, the last one reaches the full size, and both done and
  // received never decrease.
  EXPECT_EQ(progress_.front(), (SelfUpdateProgress{0, std::int64_t(launcher_.size()), 0}));
  EXPECT_EQ(progress_.back().done, std::int64_t(launcher_.size()));
  for (std::size_t i = 1; i < progress_.size(); ++i) {
    EXPECT_GE(progress_[i].done, progress_[i - 1].done);
    EXPECT_GE(progress_[i].received, progress_[i - 1].received);
  }

  EXPECT_EQ(Check().outcome, SelfUpdateOutcome::AlreadyStaged);

  // Overwrites the first byte in place, keeping the size; the hash no longer matches, so the check
  // downloads again.
  std::fstream(StagedExe(2), std::ios::in | std::ios::out | std::ios::binary).put('!');
  check = Check();
  EXPECT_EQ(check.outcome, SelfUpdateOutcome::Staged) << check.message;
  EXPECT_EQ(SelfUpdater::HashFile(StagedExe(2), 1 << 20), Sha256Hex(launcher_));
}

TEST_F(SelfUpdaterTest, UpToDateAndBusy) {
  Publish(Pointer(2));
  // Running version 2 against pointer version 2 gives UpToDate, so an equal version counts as not
  // newer.
  SelfUpdateCheck check = Check(2);
  EXPECT_EQ(check.outcome, SelfUpdateOutcome::UpToDate);
  EXPECT_EQ(check.source, "");
  EXPECT_EQ(check.message, "");

  // Holding the lock here makes the check Busy after the pointer is fetched, so source is already
  // set.
  const auto lock = state_.TryLock();
  ASSERT_TRUE(lock);
  check = Check(1);
  EXPECT_EQ(check.outcome, SelfUpdateOutcome::Busy);
  EXPECT_EQ(check.source, server_.BaseUrl());
  EXPECT_EQ(check.message, "another launcher holds the self-update lock");
}

TEST_F(SelfUpdaterTest, WholeFileHashMismatchIsRefusedAndLeavesNothing) {
  const std::string other = Sha256Hex("another launcher");
  // Changes only the sha256 of the launcher entry, so every chunk still verifies and the
  // whole-file check is what refuses.
  Publish(Pointer(2, [&](testkit::TkJson::Object& o) { o["launcher"].Set("sha256", other); }));
  const SelfUpdateCheck check = Check();
  EXPECT_EQ(check.outcome, SelfUpdateOutcome::Refused);
  EXPECT_EQ(check.message,
            "launcher exe: its chunks verify but the whole file does not hash to the pointer's "
            "sha256");
  EXPECT_FALSE(check.pointer);
  EXPECT_EQ(check.source, server_.BaseUrl());
  EXPECT_TRUE(std::filesystem::is_empty(state_.StagedDirectory()));
  EXPECT_FALSE(state_.ReadStagedPointer());
}

TEST_F(SelfUpdaterTest, ChunkFailingOnEveryHostEndsTheCheckAndDropsThePartialFile) {
  const testkit::BuiltPointer p = Pointer(2);
  Publish(p);
  // The last chunk id in the map's order answers 404 on the only host; the refusal message carries
  // the status, and the partial file is deleted.
  const std::string last = p.chunks.rbegin()->first;
  server_.Route("/chunks/" + last, {.status = 404});
  const SelfUpdateCheck check = Check();
  EXPECT_EQ(check.outcome, SelfUpdateOutcome::Refused) << check.message;
  EXPECT_NE(check.message.find("404"), std::string::npos) << check.message;
  EXPECT_TRUE(std::filesystem::is_empty(state_.StagedDirectory()));
}

TEST_F(SelfUpdaterTest, NoHostIsAnArgumentError) {
  SelfUpdateOptions o = Options();
  o.content_hosts.clear();
  try {
    SelfUpdater::CheckAsync(o, CancelToken::None());
    FAIL();
  } catch (const ArgumentException& e) {
    EXPECT_EQ(e.Message(), "at least one content host");
  }
}

// Hashes within the cap, gives "" over it, and gives "" for a missing file and for a missing
// folder.
TEST(SelfUpdaterHashFileTest, MissingOrOverTheCapIsEmpty) {
  TestFolder folder;
  const auto file = folder.Touch("a.exe", "abc");
  EXPECT_EQ(SelfUpdater::HashFile(file, 3), Sha256Hex("abc"));
  EXPECT_EQ(SelfUpdater::HashFile(file, 2), "");
  EXPECT_EQ(SelfUpdater::HashFile(folder.path() / "none.exe", 3), "");
  EXPECT_EQ(SelfUpdater::HashFile(folder.path() / "none" / "a.exe", 3), "");
}

}  // namespace
}  // namespace kova::updater
