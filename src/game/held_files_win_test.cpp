/*
 * Windows-only checks of what read-sharing handles allow. A held file can still be opened for
 * reading, but writing, renaming and deleting it throw IOException until Release. A file that
 * another handle already has open for writing cannot be held: it counts as failed while the other
 * file is still held.
 */
#include <gtest/gtest.h>

#include "base/errors.h"
#include "game/held_files.h"
#include "testkit/game/held_files_test_support.h"

namespace kova::game {
namespace {

using files::Access;
using files::Disposition;
using files::Share;

TEST(HeldFilesWinTest, HeldFilesCanBeReadButNotWrittenRenamedOrDeleted) {
  updater::TestFolder client;
  testing::Put(client, {{"system/l2.exe", "MZ the game"}});
  const auto file = client.path() / "system" / "l2.exe";
  ReadShareLocks locks;
  ASSERT_EQ(locks.Hold(client.path()), 1);

  EXPECT_NO_THROW(files::File::Open(file, Access::kRead, Disposition::kOpenExisting, Share::kRead));
  // The writer asks for every kind of sharing, so the refusal comes from the held handle.
  EXPECT_THROW(files::File::Open(file, Access::kWrite, Disposition::kOpenExisting,
                                 Share::kRead | Share::kWrite | Share::kDelete),
               IOException);
  EXPECT_THROW(files::RenameReplace(file, client.path() / "system" / "moved.exe"), IOException);
  EXPECT_THROW(files::RemoveFile(file), IOException);

  locks.Release();
  // After Release the same delete succeeds.
  EXPECT_TRUE(files::RemoveFile(file));
}

TEST(HeldFilesWinTest, AFileOpenForWritingElsewhereCannotBeHeld) {
  updater::TestFolder client;
  testing::Put(client, {{"system/l2.exe", "MZ the game"}, {"system/dsetup.dll", "MZ the guard"}});
  files::File writer = files::File::Open(client.path() / "system" / "l2.exe", Access::kReadWrite,
                                         Disposition::kOpenExisting, Share::kRead | Share::kWrite);
  ReadShareLocks locks;
  // "dsetup.dll" is still held even though "l2.exe" failed.
  EXPECT_EQ(locks.Hold(client.path()), 1);
  EXPECT_EQ(locks.Failed(), 1);
}

}  // namespace
}  // namespace kova::game
