/*
 * Builds real directory symlinks in scratch folders. It checks that LinkedAncestor names the
 * outermost linked folder, not a deeper one, and ignores a link that is the file itself.
 */
#include <gtest/gtest.h>

#include "testkit/updater/test_folder.h"
#include "updater/documents/client_paths.h"

namespace kova::updater {
namespace {

namespace fs = std::filesystem;

TEST(ClientPathsPosixTest, LinkedAncestorNamesTheOutermostLinkedFolder) {
  TestFolder scratch;
  TestFolder elsewhere;
  elsewhere.Touch("inner/deep/a", "x");
  const ClientPaths paths(scratch.path());
  fs::create_directory_symlink(elsewhere.path(), scratch.path() / "system");
  fs::create_directories(elsewhere.path() / "inner");
  fs::create_directory_symlink(elsewhere.path() / "inner", elsewhere.path() / "inner-link");

  // Both system and inner-link are links on this path; the walk reaches system first.
  EXPECT_EQ(paths.LinkedAncestor(paths.Resolve("system/inner-link/deep/a")),
            scratch.path() / "system");
  fs::create_directories(scratch.path() / "maps");
  fs::create_directory_symlink(elsewhere.path() / "inner", scratch.path() / "maps" / "l");
  // When maps is a plain folder, the deeper link l is the one reported.
  EXPECT_EQ(paths.LinkedAncestor(paths.Resolve("maps/l/deep/a")), scratch.path() / "maps" / "l");
  // A link as the file itself is not a folder on the way.
  fs::create_symlink(elsewhere.path() / "inner" / "deep" / "a", scratch.path() / "maps" / "f");
  EXPECT_FALSE(paths.LinkedAncestor(paths.Resolve("maps/f")));
}

}  // namespace
}  // namespace kova::updater
