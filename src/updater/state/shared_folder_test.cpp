/*
 * Tests the shared-folder record end to end: the parser's table of accepted and refused bytes,
 * Format at the exact 1 MiB cap, reading a marker twice that size, markers that are links or
 * folders, and the naming rules of Snapshot and Collisions.
 */
#include "updater/state/shared_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "testkit/updater/test_folder.h"
#include "updater/state/file_util.h"

namespace kova::updater {
namespace {

using Names = std::vector<std::string>;

// Copies the set in its own order, the order the expected lists follow.
Names Sorted(const std::optional<OrdinalSet>& set) { return {set->begin(), set->end()}; }

TEST(SharedFolderTest, ParseTable) {
  struct Case {
    std::string bytes;
    std::optional<Names> names;
  };
  // Names are folded and deduplicated and blank lines skipped; CRLF, a missing final LF, no LF at
  // all, header version 2, a leading BOM, invalid UTF-8 and empty input are refused.
  const Case cases[] = {
      {"kova-shared-folder 1\nphotos\nnotes.txt\n", Names{"notes.txt", "photos"}},
      {"kova-shared-folder 1\n", Names{}},
      {"kova-shared-folder 1\n\nPhotos\nphotos\n\n", Names{"photos"}},
      {"kova-shared-folder 1\nFOTOS\xC3\x84\n", Names{"fotos\xC3\x84"}},
      {"kova-shared-folder 1\r\nphotos\r\n", std::nullopt},
      {"kova-shared-folder 1\nphotos", std::nullopt},
      {"kova-shared-folder 1", std::nullopt},
      {"kova-shared-folder 2\nphotos\n", std::nullopt},
      {"\xEF\xBB\xBFkova-shared-folder 1\nphotos\n", std::nullopt},
      {"kova-shared-folder 1\nbad\xFF\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = SharedFolder::Parse(c.bytes);
    ASSERT_EQ(parsed.has_value(), c.names.has_value()) << c.bytes;
    if (parsed) {
      EXPECT_EQ(Sorted(parsed), *c.names) << c.bytes;
    }
  }
}

TEST(SharedFolderTest, FormatLeavesOutBadNamesAndStopsAtTheCap) {
  EXPECT_EQ(SharedFolder::Format({"b", "", "a\nb", "c\rd", "a"}), "kova-shared-folder 1\nb\na\n");
  // 21 header bytes; names of 1,023 bytes plus LF fill the rest up to exactly 1 MiB.
  const std::string name(1023, 'n');
  // The header is 21 bytes; 1023 names of 1024 bytes take 1,047,552 more, leaving room = 1003,
  // which a 1002-byte name plus LF fills exactly; "y" would need 2 bytes.
  Names names((1'048'576 - 21) / 1024, name);
  const std::size_t room = 1'048'576 - 21 - names.size() * 1024;
  names.push_back(std::string(room - 1, 'x'));  // fits exactly
  names.push_back("y");                         // one byte too many
  names.push_back("z");
  const std::string bytes = SharedFolder::Format(names);
  EXPECT_EQ(bytes.size(), 1'048'576u);
  EXPECT_TRUE(bytes.ends_with(std::string(room - 1, 'x') + "\n"));
}

TEST(SharedFolderTest, ReadTakesCompleteLinesOfTheFirstMiB) {
  TestFolder dir;
  std::string big = "kova-shared-folder 1\n";
  std::vector<std::string> lines;
  // Each line starts with its index, so all lines differ and the number of names equals the number
  // of complete lines read.
  while (big.size() < 2 * 1'048'576) {
    lines.push_back(std::to_string(lines.size()) + std::string(200, 'p'));
    big += lines.back() + "\n";
  }
  FileUtil::WriteAtomic(dir.path() / ".kova-shared", big);
  const auto names = SharedFolder::PlayersEntries(dir.path());
  ASSERT_TRUE(names);
  // The lines that end within the first MiB, and no more.
  std::size_t end = 21;
  std::size_t complete = 0;
  while (end + lines[complete].size() + 1 <= 1'048'576) end += lines[complete++].size() + 1;
  EXPECT_EQ(names->size(), complete);
  EXPECT_TRUE(names->contains(lines[complete - 1]));
  EXPECT_FALSE(names->contains(lines[complete]));
  EXPECT_TRUE(SharedFolder::HasMarker(dir.path()));
}

TEST(SharedFolderTest, MarkerThatIsNotAPlainFile) {
  TestFolder dir;
  EXPECT_FALSE(SharedFolder::MarkerPresent(dir.path()));
  EXPECT_FALSE(SharedFolder::MarkerIsFile(dir.path()));
  const auto target = dir.Touch("elsewhere/record", "kova-shared-folder 1\nphotos\n");
  // FileLink answers an empty string when the link was made and a reason otherwise; without the
  // link only the folder half runs, and the test is skipped afterwards.
  const std::string no_link = TestFolder::FileLink(target, dir.path() / ".kova-shared");
  if (no_link.empty()) {
    EXPECT_TRUE(SharedFolder::MarkerPresent(dir.path()));
    EXPECT_FALSE(SharedFolder::MarkerIsFile(dir.path()));
    // The link is not read, though its target holds a valid record.
    EXPECT_EQ(SharedFolder::PlayersEntries(dir.path()), std::nullopt);
    files::RemoveFile(target);
    EXPECT_TRUE(SharedFolder::MarkerPresent(dir.path()));  // dangling
    files::RemoveFile(dir.path() / ".kova-shared");
  }
  dir.MakeFolder(".kova-shared");
  EXPECT_TRUE(SharedFolder::MarkerPresent(dir.path()));
  EXPECT_FALSE(SharedFolder::MarkerIsFile(dir.path()));
  EXPECT_FALSE(SharedFolder::HasMarker(dir.path()));
  if (!no_link.empty()) GTEST_SKIP() << "the link half needs a link: " << no_link;
}

TEST(SharedFolderTest, SnapshotAndCollisions) {
  TestFolder dir;
  dir.Touch("Desktop.ini");
  dir.MakeFolder("photos");
  dir.MakeFolder(".kova-update");
  dir.Touch(".KOVA-next");
  // "Desktop.ini" appears folded, and both ".kova-" entries are skipped whatever their case.
  EXPECT_EQ(SharedFolder::Snapshot(dir.path(), nullptr), (Names{"desktop.ini", "photos"}));
  EXPECT_TRUE(SharedFolder::Snapshot(dir.path() / "missing", nullptr).empty());
  // "system. " collides through its plain form "system", while "systems" does not.
  EXPECT_EQ(SharedFolder::Collisions({"photos", "maps", "system. ", "save", "systems"}),
            (Names{"maps", "system. ", "save"}));
  EXPECT_TRUE(SharedFolder::IsGamesTop(".kova-anything"));
  EXPECT_TRUE(SharedFolder::IsGamesTop("textures.."));
  EXPECT_FALSE(SharedFolder::IsGamesTop("photos"));
}

}  // namespace
}  // namespace kova::updater
