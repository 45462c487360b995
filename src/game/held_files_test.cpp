/*
 * Tests ReadShareLocks and LockCheck on temporary client folders filled from Files maps. kRelease
 * serves as the manifest, and extra, changed or missing files on disk drive each refusal message.
 * The cases cover holding order, proving by size and hash, case duplicates, the kMaxHeld limit,
 * new files and links.
 */
#include "game/held_files.h"

#include <gtest/gtest.h>

#include "testkit/game/held_files_test_support.h"
#include "testkit/platform/files_test_support.h"
#include "updater/documents/lock_rule.h"

namespace kova::game {
namespace {

using testing::Files;
using testing::ManifestOf;
using testing::Put;

// "system/l2.exe" holds 11 bytes, which the size case below relies on.
const Files kRelease = {{"system/l2.exe", "MZ the game"},
                        {"system/dsetup.dll", "MZ the guard"},
                        {"l2text/sysstring-e.dat", "texts"}};

// A copy of kRelease with one path added or replaced.
Files ReleaseWith(const std::string& path, const std::string& content) {
  Files files = kRelease;
  files[path] = content;
  return files;
}

std::vector<std::string> PathsOf(ILockSet& locks) {
  std::vector<std::string> paths;
  for (const HeldFile& file : locks.Held()) paths.push_back(file.path);
  return paths;
}

// Folded in the same way Unexpected folds the paths it finds.
updater::OrdinalSet FoldedPaths(const Files& files) {
  updater::OrdinalSet set;
  for (const auto& [path, content] : files) set.insert(updater::LockRule::AsciiFold(path));
  return set;
}

TEST(HeldFilesTest, HoldsAndProvesTheReleaseFilesOnly) {
  updater::TestFolder client;
  Put(client, kRelease);
  // Player files, logs, junk, subfolders and files outside the roots are not the lock set's.
  Put(client, {{"system/Option.ini", "[Video]"},
               {"system/l2.log", "log"},
               {"system/desktop.ini", "junk"},
               {"system/sub/x.dll", "deeper"},
               {"maps/a.unr", "art"}});
  const updater::Manifest manifest = ManifestOf(kRelease);

  ReadShareLocks locks;
  // Only the three release files fall under the lock rule; the player file, the log, the junk
  // file, the subfolder and the "maps" file are not held.
  EXPECT_EQ(locks.Hold(client.path()), 3);
  // "l2text" sorts before "system", so the order runs across both roots.
  EXPECT_EQ(PathsOf(locks), (std::vector<std::string>{"l2text/sysstring-e.dat", "system/dsetup.dll",
                                                      "system/l2.exe"}));
  // A non-empty start shows that Verify clears the problem text.
  std::string problem = "stale";
  EXPECT_TRUE(LockCheck::Verify(locks, manifest, problem));
  EXPECT_EQ(problem, "");
  // Proving leaves every handle at its start.
  std::array<std::byte, 2> start;
  // Index 2 is "system/l2.exe"; reading its first two bytes shows that Verify left the handle at
  // its start.
  ASSERT_EQ(locks.Held()[2].stream.Read(start), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(start.data()), 2), "MZ");

  EXPECT_EQ(LockCheck::Unexpected(client.path(), FoldedPaths(kRelease)), "");
  // The log is excluded by name and "sub/x.dll" lies in a subfolder, so only desktop.ini counts.
  EXPECT_EQ(LockCheck::DllOnly(client.path()), 1);  // desktop.ini

  EXPECT_EQ(locks.Release(), 3);
  EXPECT_EQ(locks.Release(), 0);
  EXPECT_TRUE(locks.Held().empty());
  EXPECT_EQ(locks.Failed(), 0);
}

// Each case uses a fresh folder; the first check that fails in Verify decides the message.
TEST(HeldFilesTest, VerifyRefusesWhatIsNotTheRelease) {
  const struct {
    const char* name;
    Files on_disk;
    std::string problem;
  } cases[] = {
      {"no l2text folder",
       {{"system/l2.exe", "MZ the game"}, {"system/dsetup.dll", "MZ the guard"}},
       "l2text/sysstring-e.dat is listed but was not held"},
      {"a file the release does not list", ReleaseWith("system/extra.dll", "new"),
       "system/extra.dll is held but the release does not list it"},
      {"one byte longer", ReleaseWith("system/l2.exe", "MZ the game!"),
       "system/l2.exe is 12 bytes, the release says 11"},
      {"same size, other bytes", ReleaseWith("system/l2.exe", "MZ the gamf"),
       "system/l2.exe does not match the release's hash"},
  };
  const updater::Manifest manifest = ManifestOf(kRelease);
  for (const auto& c : cases) {
    updater::TestFolder client;
    Put(client, c.on_disk);
    ReadShareLocks locks;
    locks.Hold(client.path());
    std::string problem;
    EXPECT_FALSE(LockCheck::Verify(locks, manifest, problem)) << c.name;
    EXPECT_EQ(problem, c.problem) << c.name;
  }
}

// The same name in another case only exists where the file system keeps both names.
TEST(HeldFilesTest, NamesThatDifferOnlyInCase) {
  updater::TestFolder client;
  Put(client, kRelease);
  client.Touch("system/L2.exe", "MZ the game");
  if (files::test_support::NamesIn(client.path() / "system").size() != 3) {
    GTEST_SKIP() << "this file system folds letter case";
  }
  ReadShareLocks locks;
  // Ordinal order puts "L2.exe" before "dsetup.dll" and "l2.exe", because uppercase letters come
  // before lowercase.
  EXPECT_EQ(locks.Hold(client.path()), 4);
  std::string problem;
  EXPECT_FALSE(LockCheck::Verify(locks, ManifestOf(kRelease), problem));
  // "L2.exe" sorts first and matches; the second name is the one refused.
  EXPECT_EQ(problem, "system/l2.exe is held twice (two names that differ only in case)");
}

TEST(HeldFilesTest, MoreThanTheLimitIsCountedAsFailed) {
  updater::TestFolder client;
  Files files;
  // The loop runs kMaxHeld + 1 times, and 10000 + i keeps every name the same width so text order
  // follows i.
  for (int i = 0; i <= ReadShareLocks::kMaxHeld; ++i) {
    files["system/f" + std::to_string(10000 + i) + ".dat"] = "x";
  }
  Put(client, files);
  ReadShareLocks locks;
  EXPECT_EQ(locks.Hold(client.path()), ReadShareLocks::kMaxHeld);
  EXPECT_EQ(locks.Failed(), 1);
  std::string problem;
  // Verify refuses on the failure count before it looks at the manifest.
  EXPECT_FALSE(LockCheck::Verify(locks, ManifestOf(files), problem));
  EXPECT_EQ(problem, "1 file(s) or folder(s) of the lock set could not be held");
}

TEST(HeldFilesTest, UnexpectedComparesFoldedNamesAndNamesNewFiles) {
  updater::TestFolder client;
  // The disk and the release differ only in letter case, which folding removes.
  Put(client, {{"system/l2.EXE", "x"}, {"system/dsetup.dll", "x"}});
  const Files release = {{"system/L2.exe", "x"}, {"system/dsetup.dll", "x"}};
  EXPECT_EQ(LockCheck::Unexpected(client.path(), FoldedPaths(release)), "");
  // Logs, junk and player files may appear; a lock-rule file may not.
  Put(client, {{"system/new.log", "x"}, {"system/Thumbs.db", "x"}, {"system/Option.ini", "x"}});
  EXPECT_EQ(LockCheck::Unexpected(client.path(), FoldedPaths(release)), "");
  // A new file in "l2text" falls under the lock rule and is reported.
  client.Touch("l2text/new.dat", "x");
  EXPECT_EQ(LockCheck::Unexpected(client.path(), FoldedPaths(release)),
            "l2text/new.dat appeared and is not one of the release's files");
}

TEST(HeldFilesTest, LinksAreNeverHeld) {
  updater::TestFolder client;
  Put(client, kRelease);
  const auto outside = client.MakeFolder("outside");
  client.Touch("outside/x.dll", "x");
  // A file link in "system" that points outside the client; the test is skipped where links cannot
  // be made.
  KOVA_MAKE_LINK_OR_SKIP(outside / "x.dll", client.path() / "system" / "x.dll",
                         files::test_support::LinkKind::kFile);
  ReadShareLocks locks;
  // The link is neither held nor counted as failed.
  EXPECT_EQ(locks.Hold(client.path()), 3);
  EXPECT_EQ(locks.Failed(), 0);
  EXPECT_EQ(LockCheck::Unexpected(client.path(), FoldedPaths(kRelease)), "system/x.dll is a link");

  // A linked root is not listed at all.
  files::RemoveTree(client.path() / "l2text");
  KOVA_MAKE_LINK_OR_SKIP(outside, client.path() / "l2text",
                         files::test_support::LinkKind::kDirectory);
  ReadShareLocks linked;
  linked.Hold(client.path());
  // A linked root counts as one failure and is not listed.
  EXPECT_EQ(linked.Failed(), 1);
  std::string problem;
  EXPECT_FALSE(LockCheck::Verify(linked, ManifestOf(kRelease), problem));
  EXPECT_EQ(problem, "1 file(s) or folder(s) of the lock set could not be held");
  // "system" is scanned first, so the file link would be reported before the linked root.
  files::RemoveFile(client.path() / "system" / "x.dll");
  EXPECT_EQ(LockCheck::Unexpected(client.path(), FoldedPaths(kRelease)), "l2text/ is a link");
  // The linked root is not listed, and "system" holds no junk.
  EXPECT_EQ(LockCheck::DllOnly(client.path()), 0);
}

}  // namespace
}  // namespace kova::game
