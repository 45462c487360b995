// Links met by the checker: never followed, reported for what they are.
#include <gtest/gtest.h>

#include "testkit/release/release_builder.h"
#include "testkit/updater/test_folder.h"
#include "updater/client/client_checker.h"

namespace kova::updater {
namespace {

namespace fs = std::filesystem;

// Listed files meet three kinds of link: a folder link above one, a file link at one's path and a
// folder link at one's path. A fourth folder link is unlisted.
TEST(ClientCheckerLinkTest, LinksAreProblemsOrUnlistedFoldersNeverFollowed) {
  TestFolder folder;
  TestFolder outside;
  outside.Touch("deep/a.unr", "map");
  outside.Touch("l2.exe", "MZ");
  testkit::ManifestSpec spec;
  spec.files = {{"maps/town/deep/a.unr", "map", "art"},
                {"system/l2.exe", "MZ"},
                {"textures/t.utx", "t", "art"}};
  const Manifest m = KovaManifest::Parse(testkit::BuildRelease(spec).manifest);
  folder.MakeFolder("maps");
  // maps/town points outside, so the listed maps/town/deep/a.unr is reported with the link's path
  // and not read through it.
  fs::create_directory_symlink(outside.path(), folder.path() / "maps/town");
  folder.MakeFolder("system");
  fs::create_symlink(outside.path() / "l2.exe", folder.path() / "system/l2.exe");
  folder.MakeFolder("textures");
  // A folder link at a listed file's path is both a NotARegularFile problem and an unlisted folder
  // ending in a slash.
  fs::create_directory_symlink(outside.path(), folder.path() / "textures/t.utx");
  fs::create_directory_symlink(outside.path(), folder.path() / "textures/elsewhere");

  ClientChecker checker(folder.path(), 2);
  ArtMap art;
  const CheckReport report = checker.Check(m, CheckMode::Full, art, 3,
                                           [](std::int64_t) { return 0; }, CancelToken::None());
  ASSERT_EQ(report.problems.size(), 3u);
  EXPECT_EQ(report.problems[0].ToString(),
            "maps/town/deep/a.unr: LinkedDirectory (" + (folder.path() / "maps/town").string() +
                ")");
  EXPECT_EQ(report.problems[1].ToString(), "system/l2.exe: NotARegularFile (a link)");
  EXPECT_EQ(report.problems[2].ToString(), "textures/t.utx: NotARegularFile");
  // No listed file reaches hashing.
  EXPECT_EQ(report.hashed, 0);
  // Linked folders are recorded, not entered, wherever they stand.
  EXPECT_EQ(report.unlisted, (std::vector<std::string>{"maps/town/", "textures/elsewhere/",
                                                       "textures/t.utx/"}));
}

}  // namespace
}  // namespace kova::updater
