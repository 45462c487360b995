/*
 * Tests MiB rounding, the margin Check keeps against a fixed probe, and FreeBytes and RealPath on
 * a real folder with no links.
 */
#include "updater/state/free_space.h"

#include <gtest/gtest.h>

#include "testkit/updater/test_folder.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

constexpr std::int64_t kMiB = 1'048'576;

TEST(FreeSpaceTest, MegabytesRoundUp) {
  EXPECT_EQ(FreeSpace::Megabytes(0), "0");
  EXPECT_EQ(FreeSpace::Megabytes(1), "1");
  // Exactly one MiB gives 1; a single byte more rounds up to 2.
  EXPECT_EQ(FreeSpace::Megabytes(kMiB), "1");
  EXPECT_EQ(FreeSpace::Megabytes(kMiB + 1), "2");
}

TEST(FreeSpaceTest, CheckKeepsTheMarginFree) {
  struct Case {
    std::int64_t bytes;
    std::optional<std::int64_t> free;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {100 * kMiB, 164 * kMiB, std::nullopt},
      {100 * kMiB, 164 * kMiB - 1,
       "the update needs 164 MB free on the game folder's drive, which has 164 MB; free some "
       "space and start again"},
      {100 * kMiB, 10 * kMiB,
       "the update needs 164 MB free on the game folder's drive, which has 10 MB; free some "
       "space and start again"},
      {100 * kMiB, std::nullopt, std::nullopt},  // free space unknown: not checked
      {0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto probe = [&](const std::filesystem::path&) { return c.free; };
    try {
      FreeSpace::Check(c.bytes, "the update", "/client", probe);
      // The message is streamed only when the expectation fails, which is exactly when a message
      // was expected.
      EXPECT_FALSE(c.message) << *c.message;
    } catch (const NotEnoughSpaceException& e) {
      // An unexpected refusal is compared with "<passes>" and so fails with its message shown.
      EXPECT_EQ(e.Message(), c.message.value_or("<passes>"));
    }
  }
}

TEST(FreeSpaceTest, FreeBytesOfAPlainFolder) {
  TestFolder folder;
  const auto free = FreeSpace::FreeBytes(folder.path());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0);
  // With no links on the way, RealPath returns the folder's own normal form.
  EXPECT_EQ(FreeSpace::RealPath(folder.path()), folder.path().lexically_normal());
}

}  // namespace
}  // namespace kova::updater
