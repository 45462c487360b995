/*
 * Exercises LocalState through a fixture that builds it over a fresh test folder, with an optional
 * stream id. The tests cover the folder layout and stream id rules, the per-stream release floors,
 * damaged one-number records, the release pin, the art record, and the chunk cache's checks and
 * pruning. Expectations read the files back directly, so they also fix the on-disk names and
 * formats.
 */
#include "updater/state/local_state.h"

#include <gtest/gtest.h>

#include <string>

#include "base/crypto/crypto.h"
#include "base/errors.h"
#include "base/files.h"
#include "testkit/updater/digest_test_support.h"
#include "testkit/updater/test_folder.h"
#include "updater/documents/chunk_codec.h"
#include "updater/documents/manifest.h"
#include "updater/state/file_util.h"

namespace kova::updater {
namespace {

class LocalStateTest : public ::testing::Test {
 protected:
  // The client folder is nested under the state folder as state/clients/k; a stream of nullopt
  // gives the unstreamed layout.
  LocalState Make(std::optional<std::string> stream = std::nullopt) {
    return LocalState(dir_.path() / "state" / "clients" / "k", dir_.path() / "state",
                      std::move(stream));
  }
  std::string Read(const std::filesystem::path& path) {
    // Reads at most 1 << 20 = 1,048,576 bytes, far above any record these tests write.
    return FileUtil::ReadCapped(path, 1 << 20, "test");
  }
  TestFolder dir_;
};

TEST_F(LocalStateTest, FoldersAndStreamCheck) {
  const LocalState state = Make();
  EXPECT_TRUE(files::Exists(state.ClientDir()));
  EXPECT_TRUE(files::Exists(state.StateDir()));
  EXPECT_EQ(state.InstalledPath(), state.ClientDir() / "installed.release");
  EXPECT_EQ(
      LocalState::ClientStateDirOf(dir_.path(), dir_.path() / "Game").filename().string().size(),
      32u);
  // Each id breaks one rule: empty, a leading dash, an upper-case letter, a slash, dots, and 33
  // characters, one over the limit of 32.
  for (const char* bad : {"", "-a", "A", "a/b", "..", "abcdefghijklmnopqrstuvwxyz0123456"}) {
    try {
      Make(std::string(bad));
      ADD_FAILURE() << bad;
    } catch (const ArgumentException& e) {
      EXPECT_EQ(e.Message(), "the stream id " + std::string(bad) +
                                 " is not 1-32 of a-z, 0-9, - (not starting with -)");
    }
  }
}

TEST_F(LocalStateTest, FloorsRiseEachOnItsOwnAndLieInTheStreamFolder) {
  LocalState state = Make();
  FileUtil::WriteAtomic(state.StateDir() / "machine-release-floor", "7\n");
  FileUtil::WriteAtomic(state.ClientDir() / "release-floor", "3\n");
  // RaiseReleaseFloor raises both floors: the client one goes from 3 to 5, while the machine one
  // stays at 7 because it is already higher.
  state.RaiseReleaseFloor(5);
  EXPECT_EQ(state.LoadReleaseFloor(), 5);
  EXPECT_EQ(state.LoadMachineReleaseFloor(), 7);
  state.RaiseReleaseFloor(4);
  EXPECT_EQ(state.LoadReleaseFloor(), 5);

  // A streamed state starts at 0 although the unstreamed floor is 5, and its raise lands under
  // streams/beta in both folders without touching the unstreamed ones.
  LocalState streamed = Make("beta");
  EXPECT_EQ(streamed.LoadReleaseFloor(), 0);
  streamed.RaiseReleaseFloor(2);
  EXPECT_EQ(Read(state.ClientDir() / "streams" / "beta" / "release-floor"), "2\n");
  EXPECT_EQ(Read(state.StateDir() / "streams" / "beta" / "machine-release-floor"), "2\n");
  EXPECT_EQ(state.LoadReleaseFloor(), 5);
}

TEST_F(LocalStateTest, DamagedNumberRecordsReadAsZero) {
  LocalState state = Make();
  // Bad contents in turn: a trailing letter, 2^53 (one over the largest allowed), 65 digits past
  // the 64-byte cap, and a sign.
  for (const std::string& content : {std::string("12a\n"), std::string("9007199254740992\n"),
                                     std::string(65, '1'), std::string("-3\n")}) {
    FileUtil::WriteAtomic(state.StateDir() / "head-floor", content);
    EXPECT_EQ(state.LoadMinIssued(), 0) << content;
  }
  FileUtil::WriteAtomic(state.StateDir() / "head-floor", " 12\r\n");
  EXPECT_EQ(state.LoadMinIssued(), 12);
  EXPECT_EQ(LocalState::PeekMinIssued(state.StateDir(), std::nullopt), 12);
  state.SaveMinIssued(11);
  // The lower value is not written: the file keeps its exact original bytes, untrimmed.
  EXPECT_EQ(Read(state.StateDir() / "head-floor"), " 12\r\n");
  state.SaveMinIssued(1700000000);
  EXPECT_EQ(LocalState::PeekMinIssued(state.StateDir(), std::nullopt), 1700000000);
  EXPECT_EQ(LocalState::PeekMinIssued(state.StateDir(), "beta"), 0);
}

TEST_F(LocalStateTest, PinNeverMovesDown) {
  LocalState state = Make();
  EXPECT_EQ(state.LoadReleasePin(5), std::nullopt);
  state.SavePin(5, kShaA);
  EXPECT_EQ(state.LoadReleasePin(5), kShaA);
  // A pin answers only for its own version, so asking about 4 while 5 is pinned gives none.
  EXPECT_EQ(state.LoadReleasePin(4), std::nullopt);
  // Saving below the pinned version is ignored, the same version may change its hash, and a higher
  // version replaces it.
  state.SavePin(4, kShaB);
  EXPECT_EQ(state.LoadReleasePin(5), kShaA);
  state.SavePin(5, kShaB);
  EXPECT_EQ(state.LoadReleasePin(5), kShaB);
  state.SavePin(6, kShaA);
  EXPECT_EQ(Read(state.ClientDir() / "release-pin"), "6 " + kShaA + "\n");
  FileUtil::WriteAtomic(state.ClientDir() / "release-pin", "garbage");
  EXPECT_EQ(state.LoadReleasePin(6), std::nullopt);
  // A damaged pin counts as no pin, so even version 1 can then be saved.
  state.SavePin(1, kShaB);
  EXPECT_EQ(state.LoadReleasePin(1), kShaB);
}

TEST_F(LocalStateTest, ArtRecordRoundTripsAndReadsEmptyWhenDamaged) {
  LocalState state = Make();
  EXPECT_TRUE(state.LoadArtRecord().empty());
  ArtRecord record;
  record["maps/a.unr"] = {kShaA, 5, 638000000000000000};
  state.SaveArtRecord(record);
  EXPECT_EQ(state.LoadArtRecord(), record);
  files::File big = files::File::Open(state.ClientDir() / "art-record", files::Access::kWrite,
                                      files::Disposition::kOpenExisting);
  // Sets the file's length one byte over ArtRecordFormat::kCap; a record over the cap loads as
  // empty instead of throwing.
  big.Truncate(ArtRecordFormat::kCap + 1);
  big.Close();
  EXPECT_TRUE(state.LoadArtRecord().empty());
}

TEST_F(LocalStateTest, ChunkCacheKeepsGoodEntriesAndDropsBadOnes) {
  LocalState state = Make();
  const std::string raw = "chunk bytes of the protect tier";
  const std::vector<std::uint8_t> raw_bytes(raw.begin(), raw.end());
  ChunkEntry chunk;
  chunk.raw_sha256 = Sha256Hex(raw);
  chunk.raw_size = static_cast<std::int64_t>(raw.size());
  EXPECT_EQ(state.CacheGet(chunk), std::nullopt);

  const std::vector<std::uint8_t> frame = ChunkCodec::Compress(raw_bytes);
  const auto path = state.CachePath(chunk.raw_sha256);
  FileUtil::WriteAtomic(path, std::string(frame.begin(), frame.end()));
  // A cache entry is a ChunkCodec frame of the raw bytes, stored under the raw bytes' SHA-256.
  EXPECT_EQ(state.CacheGet(chunk), raw_bytes);

  // An entry that decodes to other bytes is deleted.
  const std::string other = "other bytes of the same length!";
  // Both strings are 31 bytes, so a size check alone would pass; only the hash of the decoded
  // bytes tells them apart.
  const std::vector<std::uint8_t> other_frame =
      ChunkCodec::Compress(std::vector<std::uint8_t>(other.begin(), other.end()));
  FileUtil::WriteAtomic(path, std::string(other_frame.begin(), other_frame.end()));
  EXPECT_EQ(state.CacheGet(chunk), std::nullopt);
  EXPECT_FALSE(files::Exists(path));

  FileUtil::WriteAtomic(path, "not a frame");
  EXPECT_EQ(state.CacheGet(chunk), std::nullopt);
  EXPECT_FALSE(files::Exists(path));

  // One beyond the entry cap is not read, and deleted.
  FileUtil::WriteAtomic(path, std::string(LocalState::kCacheEntryCap + 1, '\0'));
  EXPECT_EQ(state.CacheGet(chunk), std::nullopt);
  EXPECT_FALSE(files::Exists(path));

  // A name such as ../../x, which could climb out of the cache folder, is rejected.
  EXPECT_THROW(state.CachePath("../../x"), ArgumentException);
}

TEST_F(LocalStateTest, CachePruneKeepsOnlyNamedEntries) {
  LocalState state = Make();
  FileUtil::WriteAtomic(state.CachePath(kShaA), "a");
  FileUtil::WriteAtomic(state.CachePath(kShaB), "b");
  FileUtil::WriteAtomic(state.ClientDir() / "cache" / "stray.txt", "c");
  FileUtil::WriteAtomic(state.ClientDir() / "cache" / (kShaA + ".zst.old"), "d");
  // Pruning keeps only the exact "<sha>.zst" names of the given hashes: kShaB's entry, a stray
  // file and a name that merely starts with a kept hash all go.
  state.CachePrune({kShaA});
  std::vector<std::string> names;
  for (const auto& entry : files::ListDirectory(state.ClientDir() / "cache")) {
    names.push_back(entry.name);
  }
  EXPECT_EQ(names, std::vector<std::string>{kShaA + ".zst"});
}

}  // namespace
}  // namespace kova::updater
