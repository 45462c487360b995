/*
 * Tests the updater's apply step end to end through UpdateRunFixture. Each test publishes a built
 * release to the fixture's host and runs Update against a client folder and a state folder. It
 * then checks the outcome, the files on disk, the state folder's chunk cache and the exact error
 * and notice texts. InstallThenPublish gives the order many tests need: install a first release,
 * then publish a second one for the next run. The cases cover a folder that becomes a file, linked
 * folders, the player's own files, the free-space margin, the cache after a success and after a
 * failed update, a damaged journal, the same-version pin and LastVersion.
 */
#include "updater/client/apply_release.h"

#include <gtest/gtest.h>

#include <set>

#include "base/crypto/crypto.h"
#include "base/path_text.h"
#include "testkit/updater/update_run_test_support.h"
#include "updater/documents/chunk_codec.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

using testkit::BuildRelease;
using testkit::BuiltRelease;
using testkit::ManifestSpec;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// Builds a release from only a version and a file list; every other ManifestSpec field keeps its
// default.
BuiltRelease Release(std::int64_t version, std::vector<testkit::FileSpec> files) {
  ManifestSpec spec;
  spec.version = version;
  spec.files = std::move(files);
  return BuildRelease(spec);
}

class ApplyReleaseTest : public ::testing::Test, public UpdateRunFixture {
 protected:
  // Installs `first`, then publishes `second` for the next run.
  void InstallThenPublish(const BuiltRelease& first, const BuiltRelease& second) {
    Publish(first);
    // A failing ASSERT_EQ here returns from this helper only; the calling test keeps running with
    // the failure recorded.
    ASSERT_EQ(Update().Outcome, UpdateOutcome::Updated);
    Publish(second, 10);
  }
};

// Release two turns the folder system/data into a file. While a file that neither release lists
// sits in that folder, the update fails and touches nothing. Once that file is gone, release one's
// files in the folder are removed and the file takes its place.
TEST_F(ApplyReleaseTest, AFolderOfTheOldReleaseMayGiveWayToAFileButNotAForeignOne) {
  const auto one = Release(
      1, {{"system/l2.exe", "exe"}, {"system/data/x.dat", "x"}, {"system/data/y.dat", "y"}});
  const auto two = Release(2, {{"system/l2.exe", "exe"}, {"system/data", "now a file"}});
  InstallThenPublish(one, two);
  // Written after the install, so the folder holds release one's files plus one that no release
  // lists.
  Write("system/data/foreign.dat", "the player's");
  try {
    Update();
    FAIL() << "a foreign file stands in the folder";
  } catch (const UpdateFailedException& e) {
    EXPECT_EQ(e.Message(),
              "system/data: NotARegularFile: a folder or a link stands where a file belongs; move "
              "it away and start again");
  }
  // The refused run left both the foreign file and release one's own file in place.
  EXPECT_EQ(Read("system/data/foreign.dat"), "the player's");
  EXPECT_EQ(Read("system/data/x.dat"), "x");

  fs::remove(Client() / "system" / "data" / "foreign.dat");
  const UpdateResult result = Update();
  EXPECT_EQ(result.Outcome, UpdateOutcome::Updated);
  EXPECT_EQ(Read("system/data"), "now a file");
  // Removed names exactly the two files of release one that lived in the folder.
  EXPECT_EQ(result.Removed, (Strings{"system/data/x.dat", "system/data/y.dat"}));
}

TEST_F(ApplyReleaseTest, TheLauncherWillNotWriteThroughALinkedFolder) {
  const auto one = Release(1, {{"system/l2.exe", "exe"}, {"maps/a.unr", "map", "art"}});
  Publish(one);
  Update();
  fs::remove_all(Client() / "maps");
  const auto elsewhere = StateFolder().parent_path() / "elsewhere";
  fs::create_directories(elsewhere);
  KOVA_FOLDER_LINK_OR_SKIP(elsewhere, Client() / "maps");
  try {
    Update();
    FAIL() << "maps is a link";
  } catch (const UpdateFailedException& e) {
    // Only the start and the end of the message are compared, because the text inside the
    // parentheses is not pinned by this test.
    EXPECT_TRUE(e.Message().starts_with("maps/a.unr: LinkedDirectory (")) << e.Message();
    EXPECT_TRUE(e.Message().ends_with(
        "): the launcher will not write through a link; move it away and start again"))
        << e.Message();
  }
  // Nothing reached the link's target.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// Release two drops sounds/old.uax, but sounds is now a link to a folder that holds a file of that
// name. The update succeeds, reports nothing removed and leaves the file behind the link in place.
TEST_F(ApplyReleaseTest, AFileTheReleaseDropsIsNotDeletedThroughALinkedFolder) {
  const auto one = Release(1, {{"system/l2.exe", "exe"}, {"sounds/old.uax", "old", "art"}});
  InstallThenPublish(one, Release(2, {{"system/l2.exe", "exe 2"}}));
  const auto elsewhere = StateFolder().parent_path() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "old.uax") << "old";
  fs::remove_all(Client() / "sounds");
  KOVA_FOLDER_LINK_OR_SKIP(elsewhere, Client() / "sounds");
  const UpdateResult result = Update();
  EXPECT_EQ(result.Outcome, UpdateOutcome::Updated);
  EXPECT_TRUE(result.Removed.empty());
  EXPECT_TRUE(fs::exists(elsewhere / "old.uax"));
}

// Loose files at the client root and in a folder that no release lists stay where they are.
TEST_F(ApplyReleaseTest, AFolderOfThePlayersOwnIsNeverEmptied) {
  Write("tool.exe", "the player's");
  Write("docs/readme.txt", "the player's");
  Publish(Release(1, {{"system/l2.exe", "exe"}}));
  const UpdateResult result = Update();
  // Nothing was moved aside, although neither of the player's files is in the release.
  EXPECT_TRUE(result.Quarantined.empty());
  EXPECT_EQ(Read("tool.exe"), "the player's");
  EXPECT_EQ(Read("system/l2.exe"), "exe");
}

// The release writes two 1000-byte files, so it needs 2000 bytes plus FreeSpace::kMargin. The
// probe reports a fixed free figure: one byte short is refused, and the exact figure is accepted.
TEST_F(ApplyReleaseTest, FreeSpaceCountsEveryFileToWriteAndKeepsTheMargin) {
  const std::string content(1000, 'z');
  Publish(Release(1, {{"system/a.dat", content}, {"system/b.dat", content}}));
  const std::int64_t needed = 2000 + FreeSpace::kMargin;
  // Returns a hook that installs on the Updater a free-space probe that always reports `free`
  // bytes.
  const auto with_free = [](std::int64_t free) {
    return [free](Updater& u) {
      u.SetFreeSpaceProbe([free](const fs::path&) { return std::optional<std::int64_t>(free); });
    };
  };
  try {
    Update(Options(), CheckMode::Simple, with_free(needed - 1));
    FAIL() << "one byte short";
  } catch (const NotEnoughSpaceException& e) {
    // Both figures print as the same whole number of megabytes because they differ by a single
    // byte.
    EXPECT_EQ(e.Message(),
              "the update needs 65 MB free on the game folder's drive, which has 65 MB; free some "
              "space and start again");
  }
  // The refused run recorded no installed release.
  EXPECT_FALSE(Updater::HasInstalledRelease(Utf8Of(Client()), Utf8Of(StateFolder())));
  EXPECT_EQ(Update(Options(), CheckMode::Simple, with_free(needed)).Outcome,
            UpdateOutcome::Updated);
}

TEST_F(ApplyReleaseTest, AStateFolderThatCannotTakeTheCacheIsANotice) {
  Publish(Release(1, {{"system/l2.exe", "exe"}}));
  const auto cache = LocalState::ClientStateDirOf(StateFolder(), Client()) / "cache";
  fs::create_directories(cache.parent_path());
  // A regular file where the cache folder belongs makes creating that folder fail. The update must
  // still succeed and report this as its only notice.
  std::ofstream(cache) << "a file where the cache folder goes";
  const UpdateResult result = Update();
  EXPECT_EQ(result.Outcome, UpdateOutcome::Updated);
  ASSERT_EQ(result.Notices.size(), 1u);
  EXPECT_TRUE(result.Notices[0].starts_with("the launcher's state folder could not be updated ("))
      << result.Notices[0];
  EXPECT_TRUE(
      result.Notices[0].ends_with("); the client is current, the next check may take longer"));
}

// Chunks are 4096 bytes here. a.dat splits into the shared block, 4096 'a' and the remaining 904
// 'a' (5000 − 4096). b.dat splits into the shared block and "b". The shared chunk is cached once,
// and the art file's chunk is not cached at all.
TEST_F(ApplyReleaseTest, TheCacheHoldsExactlyTheProtectChunksOfTheRelease) {
  // Two protect files share their first chunk; the art file is never cached.
  const std::string shared(4096, 's');
  ManifestSpec wanted;
  wanted.files = {{"system/a.dat", shared + std::string(5000, 'a')},
                  {"system/b.dat", shared + "b"},
                  {"maps/c.unr", std::string(3000, 'c'), "art"}};
  const auto release = BuildRelease(wanted);
  std::set<std::string> chunks;
  for (const std::string& piece :
       {shared, std::string(4096, 'a'), std::string(904, 'a'), std::string("b")}) {
    // Cache entries are named by the raw SHA-256 hex of the chunk followed by ".zst".
    chunks.insert(Sha256Hex(piece) + ".zst");
  }
  const auto cache = LocalState::ClientStateDirOf(StateFolder(), Client()) / "cache";
  for (const int parallelism : {1, 4}) {
    SCOPED_TRACE(parallelism);
    // Each pass starts from an empty client and state folder, with a cache that holds only a stale
    // entry.
    fs::remove_all(Client());
    fs::remove_all(StateFolder());
    fs::create_directories(cache);
    // An entry for bytes outside the release; the exact set compared below shows that it was
    // pruned.
    std::ofstream(cache / (Sha256Hex("stale") + ".zst")) << "left by an older release";
    Publish(release);
    UpdaterOptions options = Options();
    options.Parallelism = parallelism;
    const UpdateResult result = Update(options);
    EXPECT_EQ(result.Outcome, UpdateOutcome::Updated);
    EXPECT_TRUE(result.Notices.empty());
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(cache)) {
      names.insert(Utf8Of(entry.path().filename()));
    }
    EXPECT_EQ(names, chunks);

    // The entries serve a repair without the hosts.
    fs::remove(Client() / "system" / "a.dat");
    const UpdateResult repair = Update(OfflineOptions());
    EXPECT_EQ(repair.Outcome, UpdateOutcome::Repaired);
    // All three chunks of a.dat (shared, 4096 'a' and 904 'a') come from the cache.
    EXPECT_EQ(repair.CacheHits, 3);
    EXPECT_EQ(Read("system/a.dat"), shared + std::string(5000, 'a'));
  }
}

// Staging caches the protect-tier chunks it writes, before the commit: an update that fails
// after staging some leaves only whole, verifying entries of its chunks, and the next update
// completes the cache and prunes it to the release.
TEST_F(ApplyReleaseTest, ChunksCachedWhileStagingAFailedUpdateAreWholeAndTheNextOneCompletes) {
  // Three chunks: 4096 'a', 4096 'A' and "tail". b is shorter than a chunk, so it is a single
  // chunk.
  const std::string a = std::string(4096, 'a') + std::string(4096, 'A') + "tail";
  const std::string b = "b, whose only chunk the host will not serve";
  ManifestSpec wanted;
  wanted.files = {{"system/a.dat", a}, {"system/b.dat", b}};
  const auto release = BuildRelease(wanted);
  std::string missing;
  // Finds the id of b's only chunk by its raw hash, so that the host can be told to refuse just
  // that chunk.
  for (const auto& [id, chunk] : release.chunks) {
    if (chunk.raw_sha256 == Sha256Hex(b)) missing = id;
  }
  ASSERT_FALSE(missing.empty());
  const auto cache = LocalState::ClientStateDirOf(StateFolder(), Client()) / "cache";
  const auto cached = [&cache] {
    std::set<std::string> names;
    if (!fs::exists(cache)) return names;
    for (const auto& entry : fs::directory_iterator(cache)) {
      names.insert(Utf8Of(entry.path().filename()));
    }
    return names;
  };
  const std::vector<std::string> a_pieces = {std::string(4096, 'a'), std::string(4096, 'A'),
                                             "tail"};
  std::set<std::string> a_chunks;
  for (const std::string& piece : a_pieces) a_chunks.insert(Sha256Hex(piece) + ".zst");

  Publish(release);
  // The host answers 404 for b's chunk, so staging b.dat fails with RefusedException.
  Server().Route("/chunks/" + missing, {.status = 404});
  UpdaterOptions one_at_a_time = Options();
  one_at_a_time.Parallelism = 1;  // a.dat is staged whole before b.dat fails
  EXPECT_THROW(Update(one_at_a_time), RefusedException);
  // Staging never committed, so the client has no a.dat even though its chunks were cached.
  EXPECT_FALSE(fs::exists(Client() / "system" / "a.dat"));
  EXPECT_EQ(cached(), a_chunks);  // no temporary file left, nothing of b.dat
  for (const std::string& piece : a_pieces) {
    // Each entry is decoded as a zstd frame whose stored size is the file's size and whose raw
    // size and hash are the piece's. A partial entry would fail this decode.
    std::ifstream in(cache / (Sha256Hex(piece) + ".zst"), std::ios::binary);
    const std::vector<std::uint8_t> stored{std::istreambuf_iterator<char>(in), {}};
    const ChunkEntry frame{Sha256Hex(piece), "zstd", static_cast<std::int64_t>(stored.size()),
                           static_cast<std::int64_t>(piece.size()), Sha256Hex(piece)};
    const std::vector<std::uint8_t> raw = ChunkCodec::Decode(stored, frame);
    EXPECT_EQ(std::string(raw.begin(), raw.end()), piece);
  }

  // After publishing again the host serves b's chunk: the update succeeds and b's chunk joins the
  // cache.
  Publish(release);
  EXPECT_EQ(Update().Outcome, UpdateOutcome::Updated);
  std::set<std::string> all = a_chunks;
  all.insert(Sha256Hex(b) + ".zst");
  EXPECT_EQ(cached(), all);
}

// An unparsable journal gives no trusted entries. Both release files are therefore hashed, and a
// notice is raised, yet the outcome is UpToDate.
TEST_F(ApplyReleaseTest, ADamagedJournalMakesTheCheckFull) {
  const auto one = Release(1, {{"system/l2.exe", "exe"}, {"maps/a.unr", "map", "art"}});
  Publish(one);
  Update();
  fs::create_directories(Client() / ".kova-update");
  std::ofstream(Client() / ".kova-update" / "journal.json") << "{not json";
  const UpdateResult result = Update();
  ASSERT_TRUE(result.Check);
  EXPECT_EQ(result.Check->trusted, 0);
  EXPECT_EQ(result.Check->hashed, 2);
  EXPECT_FALSE(result.Notices.empty());
  EXPECT_EQ(result.Outcome, UpdateOutcome::UpToDate);
}

TEST_F(ApplyReleaseTest, ASameVersionWithOtherBytesIsRefusedByThePin) {
  Publish(Release(1, {{"system/l2.exe", "exe"}}));
  Update();
  // Removing the installed-release record makes the client count as having nothing installed, so
  // only the pin can object.
  fs::remove(LocalState::ClientStateDirOf(StateFolder(), Client()) / "installed.release");
  // Same version 1 with different bytes; it must be refused and l2.exe kept as "exe".
  const auto other = Release(1, {{"system/l2.exe", "other exe"}});
  Publish(other, 10);
  try {
    Update();
    FAIL() << "version 1 was installed as other bytes";
  } catch (const RefusedException& e) {
    EXPECT_TRUE(e.Message().starts_with(
        "nothing is installed and no host served a valid release: manifest: release 1 was "
        "installed here as other bytes (sha256 "))
        << e.Message();
    EXPECT_TRUE(e.Message().ends_with("...); a same-version release with other bytes is refused"));
  }
  EXPECT_EQ(Read("system/l2.exe"), "exe");
}

// The expectations fit the larger of the installed version and one below the second argument,
// never below 0. For example, (9, 12) gives max(9, 11) = 11, and (none, 0) gives 0 rather than −1.
TEST(UpdaterTest, LastVersionFollowsTheInstalledReleaseAndTheFloors) {
  EXPECT_EQ(Updater::LastVersion(9, 12), 11);
  EXPECT_EQ(Updater::LastVersion(14, 12), 14);
  EXPECT_EQ(Updater::LastVersion(std::nullopt, 12), 11);
  EXPECT_EQ(Updater::LastVersion(std::nullopt, 1), 0);
  EXPECT_EQ(Updater::LastVersion(std::nullopt, 0), 0);
}

}  // namespace
}  // namespace kova::updater
