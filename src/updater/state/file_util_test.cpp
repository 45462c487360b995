/*
 * Tests FileUtil's capped read, atomic write and quiet delete in a scratch folder, including the
 * exact refusal messages ReadCapped gives for a file over the cap and for a missing file or
 * folder.
 */
#include "updater/state/file_util.h"

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "testkit/updater/test_folder.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

// Returns the message of the RefusedException that ReadCapped throws, or "no refusal" when the
// read succeeds; any other exception escapes and fails the test.
std::string RefusalOf(const std::filesystem::path& path, std::uint64_t cap) {
  try {
    FileUtil::ReadCapped(path, cap, "test record");
  } catch (const RefusedException& e) {
    return e.Message();
  }
  return "no refusal";
}

TEST(FileUtilTest, ReadCappedAtAndPastTheCap) {
  TestFolder dir;
  const auto path = dir.Touch("r", std::string(64, '7'));
  EXPECT_EQ(FileUtil::ReadCapped(path, 64, "test record"), std::string(64, '7'));
  EXPECT_EQ(RefusalOf(path, 63), "test record: larger than 63 bytes");
  // A cap of zero still admits an empty file: the cap is inclusive, as the 64-byte read with cap
  // 64 above also shows.
  EXPECT_EQ(FileUtil::ReadCapped(dir.Touch("empty", ""), 0, "test record"), "");
  EXPECT_EQ(RefusalOf(dir.path() / "absent", 64),
            "test record: missing (" + (dir.path() / "absent").string() + ")");
  EXPECT_EQ(RefusalOf(dir.path() / "no" / "folder", 64),
            "test record: missing (" + (dir.path() / "no" / "folder").string() + ")");
}

TEST(FileUtilTest, WriteAtomicCreatesFoldersReplacesAndLeavesNoTemporaryFile) {
  TestFolder dir;
  const auto path = dir.path() / "a" / "b" / "record";
  FileUtil::WriteAtomic(path, "one\n");
  FileUtil::WriteAtomic(path, "two\n");
  EXPECT_EQ(FileUtil::ReadCapped(path, 64, "record"), "two\n");
  // A single entry left in the folder means each write's temporary file was renamed away rather
  // than left beside the record.
  EXPECT_EQ(files::ListDirectory(path.parent_path()).size(), 1u);
}

TEST(FileUtilTest, TryDeleteIsQuiet) {
  TestFolder dir;
  const auto path = dir.Touch("gone");
  EXPECT_TRUE(FileUtil::TryDelete(path));
  EXPECT_FALSE(FileUtil::TryDelete(path));
  // A folder is not deleted: TryDelete returns false and the folder is still there.
  EXPECT_FALSE(FileUtil::TryDelete(dir.MakeFolder("folder")));
  EXPECT_TRUE(files::Exists(dir.path() / "folder"));
}

}  // namespace
}  // namespace kova::updater
