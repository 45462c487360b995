/*
 * Checks NextStage against the real file system: Prepare's pruning, a stage or files folder that
 * is a link to data elsewhere, and Take's refusal to replace. When a test needs a link and the
 * helper cannot make one, the helper returns a non-empty reason, and the test skips only after its
 * link-free checks have run.
 */
#include "updater/state/next_stage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "testkit/updater/digest_test_support.h"
#include "testkit/updater/test_folder.h"
#include "updater/state/file_util.h"

namespace kova::updater {
namespace {

std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : files::ListDirectory(folder)) names.push_back(entry.name);
  return names;
}

TEST(NextStageTest, PrepareKeepsOnlyReadyFilesOfTheRelease) {
  TestFolder dir;
  NextStage stage(dir.path());
  EXPECT_FALSE(stage.Exists());
  stage.Prepare({kShaA});
  FileUtil::WriteAtomic(stage.ReadyPath(kShaA), "kept");
  FileUtil::WriteAtomic(stage.ReadyPath(kShaB), "other release");
  // Windows refuses to delete a read-only file as it is.
  TestFolder::MakeReadOnly(stage.ReadyPath(kShaB));
  FileUtil::WriteAtomic(stage.ScratchPath(3), "cut off");
  // A folder named like a ready file, with content inside, must go even though its name has the
  // .ok form.
  dir.MakeFolder(".kova-next/files/" + std::string(64, 'c') + ".ok/inner");
  // What an earlier removal of the files folder moved out to delete and could not.
  dir.Touch(".kova-next/.kova-deleted-00000000000004d2/" + kShaB + ".ok", "left");
  const auto outside = dir.Touch("outside/keep.txt", "player's");
  // A folder link named as a ready file whose hash is in keep: only its type gets it removed, and
  // the folder it points at must survive.
  const std::string no_link = TestFolder::FolderLink(
      outside.parent_path(), dir.path() / ".kova-next" / "files" / (std::string(64, 'd') + ".ok"));
  stage.Prepare({kShaA, std::string(64, 'd')});
  EXPECT_EQ(NamesIn(dir.path() / ".kova-next" / "files"), std::vector<std::string>{kShaA + ".ok"});
  EXPECT_FALSE(files::Exists(dir.path() / ".kova-next" / ".kova-deleted-00000000000004d2"));
  // "kept" is 4 bytes, so Has accepts size 4 and refuses 5; 13 is the length of "other release",
  // whose file was pruned.
  EXPECT_TRUE(stage.Has(kShaA, 4));
  EXPECT_FALSE(stage.Has(kShaA, 5));
  EXPECT_FALSE(stage.Has(kShaB, 13));
  if (!no_link.empty()) GTEST_SKIP() << "the link half needs a link: " << no_link;
  EXPECT_TRUE(files::Exists(outside));
}

TEST(NextStageTest, LinkedStageAndFilesFolderAreRemovedAsLinks) {
  TestFolder dir;
  const auto elsewhere = dir.MakeFolder("elsewhere");
  const auto precious = dir.Touch("elsewhere/files/precious", "data");
  NextStage stage(dir.path() / "client");
  dir.MakeFolder("client");
  KOVA_FOLDER_LINK_OR_SKIP(elsewhere, stage.Folder());
  EXPECT_TRUE(stage.Exists());
  EXPECT_FALSE(NextStage::IsRealFolder(stage.Folder()));
  // Nothing inside a linked stage may be removed through it.
  EXPECT_THROW(stage.DeleteFile(stage.Folder() / "files" / "precious"), IOException);
  // Prepare drops the linked stage as a link and makes a real folder; precious still reads, so
  // nothing was deleted through the link.
  stage.Prepare({});
  EXPECT_TRUE(NextStage::IsRealFolder(stage.Folder()));
  EXPECT_EQ(files::ReadFileCapped(precious, 64), "data");

  files::RemoveTree(stage.Folder() / "files");
  ASSERT_EQ(TestFolder::FolderLink(elsewhere / "files", stage.Folder() / "files"), "");
  // Take refuses because the files folder is now a link.
  EXPECT_FALSE(stage.Take(kShaA, dir.path() / "taken"));
  stage.Prepare({});
  EXPECT_TRUE(NextStage::IsRealFolder(stage.Folder() / "files"));
  EXPECT_EQ(files::ReadFileCapped(precious, 64), "data");
  stage.Drop();
  EXPECT_FALSE(stage.Exists());
  EXPECT_EQ(files::ReadFileCapped(precious, 64), "data");
}

TEST(NextStageTest, TakeNeverReplaces) {
  TestFolder dir;
  NextStage stage(dir.path());
  stage.Prepare({kShaA, kShaB});
  FileUtil::WriteAtomic(stage.ReadyPath(kShaA), "ready");
  const auto occupied = dir.Touch("txn/occupied", "theirs");
  // Each false Take here hits one guard in turn: an existing file, an existing folder, then a
  // missing ready file.
  EXPECT_FALSE(stage.Take(kShaA, occupied));
  EXPECT_EQ(files::ReadFileCapped(occupied, 64), "theirs");
  dir.MakeFolder("txn/folder");
  EXPECT_FALSE(stage.Take(kShaA, dir.path() / "txn" / "folder"));
  EXPECT_FALSE(stage.Take(kShaB, dir.path() / "txn" / "b"));
  // A link at kShaB's ready path must not be taken, since it is no regular file.
  const std::string no_link = TestFolder::FileLink(occupied, stage.ReadyPath(kShaB));
  if (no_link.empty()) {
    EXPECT_FALSE(stage.Take(kShaB, dir.path() / "txn" / "b"));
  }
  ASSERT_TRUE(stage.Take(kShaA, dir.path() / "txn" / "a"));
  EXPECT_EQ(files::ReadFileCapped(dir.path() / "txn" / "a", 64), "ready");
  EXPECT_FALSE(files::Exists(stage.ReadyPath(kShaA)));
  EXPECT_THROW(stage.ReadyPath("../x"), ArgumentException);
  // txn sits beside the stage, so its relative path starts with "..".
  EXPECT_THROW(stage.Remove(dir.path() / "txn"), ArgumentException);
  if (!no_link.empty()) GTEST_SKIP() << "the link half needs a link: " << no_link;
}

}  // namespace
}  // namespace kova::updater
