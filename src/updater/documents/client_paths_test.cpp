/*
 * Exercises ClientPaths on a scratch folder: which client paths Resolve keeps inside the root,
 * ReadRange's exact-or-nothing rule, ReadCapped's cap and missing-file refusals, and
 * LinkedAncestor over plain and missing folders. Refusal texts are compared in full through
 * RefusalOf.
 */
#include "updater/documents/client_paths.h"

#include <gtest/gtest.h>

#include "testkit/release/refusal.h"
#include "testkit/updater/test_folder.h"

namespace kova::updater {
namespace {

using testkit::RefusalOf;
namespace fs = std::filesystem;

TEST(ClientPathsTest, ResolveStaysInsideTheClientFolder) {
  TestFolder scratch;
  const fs::path root = scratch.path() / "client";
  const ClientPaths paths(root / "");  // a trailing separator is dropped
  EXPECT_EQ(paths.Root(), root);
  EXPECT_EQ(paths.Resolve("system/l2.exe"), root / "system" / "l2.exe");
  EXPECT_EQ(paths.Resolve("system/../maps/a"), root / "maps" / "a");
  struct Case {
    std::string path;
    bool inside;
  };
  // Empty and "." resolve to the root itself, which is not strictly inside. The result for
  // "../CLIENT/x" depends on whether folder names compare with case.
  const Case cases[] = {
      {"a", true},
      {"./a", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../client", false},
      {"../client2/x", false},  // shares the root's text as a prefix
      {"a/../../x", false},
      {"/etc/passwd", false},
#ifdef _WIN32
      {"C:/x", false},
      {"\\\\server\\share\\x", false},
      {"../CLIENT/x", true},  // the same folder on a case-insensitive disk
#else
      {"../CLIENT/x", false},  // another folder where names keep their case
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RefusalOf([&] { paths.Resolve(c.path); }),
              c.inside ? "accepted" : c.path + ": resolves outside the client folder")
        << c.path;
  }
}

TEST(ClientPathsTest, ReadRangeGivesExactlyTheRangeOrNothing) {
  TestFolder scratch;
  const fs::path file = scratch.Touch("a.bin", "0123456789");
  EXPECT_EQ(ClientPaths::ReadRange(file, 2, 3), "234");
  EXPECT_EQ(ClientPaths::ReadRange(file, 0, 10), "0123456789");
  // A zero-length range at the very end is valid and gives an empty string; one byte further is
  // not valid.
  EXPECT_EQ(ClientPaths::ReadRange(file, 10, 0), "");
  // Bytes 8..10 run one byte past the 10-byte file, so the result is none, not a short read.
  EXPECT_FALSE(ClientPaths::ReadRange(file, 8, 3));
  EXPECT_FALSE(ClientPaths::ReadRange(file, 11, 0));
  EXPECT_FALSE(ClientPaths::ReadRange(file, ~std::uint64_t{0}, 2));  // no wrap-around
  EXPECT_FALSE(ClientPaths::ReadRange(scratch.path() / "missing", 0, 1));
  EXPECT_FALSE(ClientPaths::ReadRange(scratch.path(), 0, 1));  // a folder
}

TEST(ClientPathsTest, ReadCappedRefusesBeyondTheCap) {
  TestFolder scratch;
  const fs::path file = scratch.Touch("a.txt", "12345");
  EXPECT_EQ(ClientPaths::ReadCapped(file, 5, "thing"), "12345");
  // Five bytes with a cap of 4 fill the 5-byte buffer and are refused.
  EXPECT_EQ(RefusalOf([&] { ClientPaths::ReadCapped(file, 4, "thing"); }),
            "thing: larger than 4 bytes");
  EXPECT_EQ(ClientPaths::ReadCapped(scratch.Touch("empty", ""), 4, "thing"), "");
  const fs::path missing = scratch.path() / "none" / "b.txt";
  // A missing parent folder is also reported as missing, with the full path in the text.
  EXPECT_EQ(RefusalOf([&] { ClientPaths::ReadCapped(missing, 4, "thing"); }),
            "thing: missing (" + missing.string() + ")");
  // Opening a folder is not a not-found case, so it surfaces as an IOException instead of a
  // refusal.
  EXPECT_THROW(ClientPaths::ReadCapped(scratch.path(), 4, "thing"), IOException);
}

TEST(ClientPathsTest, LinkedAncestorStopsAtAMissingFolder) {
  TestFolder scratch;
  const ClientPaths paths(scratch.path());
  scratch.Touch("system/sub/a", "x");
  EXPECT_FALSE(paths.LinkedAncestor(paths.Resolve("system/sub/a")));
  // A missing folder on the way ends the walk with none.
  EXPECT_FALSE(paths.LinkedAncestor(paths.Resolve("system/none/deeper/a")));
  EXPECT_FALSE(paths.LinkedAncestor(paths.Resolve("top")));
}

}  // namespace
}  // namespace kova::updater
