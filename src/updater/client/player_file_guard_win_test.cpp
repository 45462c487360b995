/*
 * Windows-only tests of PlayerFileGuard against real file attributes and hard links. One test
 * checks that Run rewrites a read-only, hidden Option.ini with TerrainClippingRange lowered from 9
 * to 4, without reporting a block or a problem, and clears both attributes. The other checks that
 * LinkCount reports one name for a fresh marker, and that MarkerProblem calls the marker a hard
 * link once a second name exists.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>

#include "testkit/updater/test_folder.h"
#include "updater/client/player_file_guard.h"

namespace kova::updater {
namespace {

namespace fs = std::filesystem;

TEST(PlayerFileGuardWinTest, ReadOnlyHiddenOptionIniIsRewrittenWithoutThoseAttributes) {
  TestFolder folder;
  const fs::path option = folder.Touch("system/Option.ini", "[Video]\nTerrainClippingRange=9\n");
  // ASSERT rather than EXPECT, because without the attributes the rest would test nothing about
  // them.
  ASSERT_TRUE(SetFileAttributesW(option.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));

  const PlayerGuardResult result = PlayerFileGuard::Run(folder.path());

  EXPECT_FALSE(result.blocked);
  EXPECT_FALSE(result.problem);
  std::ifstream in(option, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "[Video]\nTerrainClippingRange=4\n");
  const DWORD attributes = GetFileAttributesW(option.c_str());
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);
}

TEST(PlayerFileGuardWinTest, HardLinkedMarkerIsCountedThroughItsHandle) {
  TestFolder folder;
  const fs::path marker = folder.Touch("system/Running.ini", "x");
  std::uint32_t count = 0;
  // No message comes back here, and the name count is written through the pointer.
  EXPECT_EQ(PlayerFileGuard::LinkCount(marker, &count), std::nullopt);
  EXPECT_EQ(count, 1u);
  // The second name sits in the folder root, outside system/, yet the marker's own path now
  // reports 2 names.
  ASSERT_TRUE(CreateHardLinkW((folder.path() / "other.ini").c_str(), marker.c_str(), nullptr));
  EXPECT_EQ(PlayerFileGuard::MarkerProblem(marker),
            "a hard link (2 names), not the game's own file");
}

}  // namespace
}  // namespace kova::updater
