/*
 * POSIX tests of RealPath with directory symlinks: a link in the middle of a path is replaced by
 * its target, and a chain longer than kMaxLinkDepth is refused.
 */
#include <gtest/gtest.h>

#include "base/errors.h"
#include "testkit/updater/test_folder.h"
#include "updater/state/free_space.h"

namespace kova::updater {
namespace {

namespace fs = std::filesystem;

TEST(FreeSpacePosixTest, RealPathFollowsLinksOnTheWay) {
  TestFolder scratch;
  const auto real = scratch.MakeFolder("real/games");
  // The relative target "real" is resolved against the link's own folder, the scratch folder.
  fs::create_directory_symlink("real", scratch.path() / "link");
  EXPECT_EQ(FreeSpace::RealPath(scratch.path() / "link" / "games" / "telvora"), real / "telvora");
}

TEST(FreeSpacePosixTest, ALongChainOfLinksIsRefusedAndHasNoFreeSpace) {
  TestFolder scratch;
  scratch.MakeFolder("l0");
  for (int i = 1; i <= 33; ++i) {
    fs::create_directory_symlink("l" + std::to_string(i - 1),
                                 scratch.path() / ("l" + std::to_string(i)));
  }
  const auto client = scratch.path() / "l33";
  try {
    FreeSpace::RealPath(client);
    FAIL() << "33 links";
  } catch (const IOException& e) {
    // Named at the depth where the walk gave up.
    EXPECT_EQ(e.Message(), (scratch.path() / "l1").string() + ": too many links on the way");
  }
  // FreeBytes turns the refusal into none, while a chain of 32 links is still within the limit and
  // gets an answer.
  EXPECT_FALSE(FreeSpace::FreeBytes(client));
  EXPECT_TRUE(FreeSpace::FreeBytes(scratch.path() / "l32"));
}

}  // namespace
}  // namespace kova::updater
