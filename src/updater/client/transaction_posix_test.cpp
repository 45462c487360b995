// Link safety of the transaction: a planted link never makes it write or delete outside the
// client folder.
#include <gtest/gtest.h>

#include <fstream>

#include "base/crypto/crypto.h"
#include "testkit/updater/test_folder.h"
#include "updater/client/transaction.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

namespace fs = std::filesystem;

// The client's "system" folder is a link to a folder outside. Replacing system/l2.exe through it
// must fail before any swap, so the message counts 0 of 1 swaps, the outside file keeps its
// content and the failed commit leaves no journal.
TEST(TransactionLinkTest, NeverWritesThroughALinkedFolder) {
  TestFolder client;
  TestFolder outside;
  outside.Touch("l2.exe", "outside");
  fs::create_directory_symlink(outside.path(), client.path() / "system");
  ClientChecker checker(client.path(), 1);
  Transaction txn(checker);
  txn.Begin("a", "b");
  FileEntry entry{"system/l2.exe", 3, Sha256Hex("new"), Tier::Protect, {}};
  // Begin has already made the staging folder, so the ready file is written straight at its
  // ReadyPath.
  std::ofstream(txn.ReadyPath(entry.sha256), std::ios::binary) << "new";
  txn.AddReplace(entry);
  try {
    txn.Commit([] {}, [] { return std::string(); });
    FAIL() << "committed";
  } catch (const UpdateFailedException& e) {
    EXPECT_EQ(e.Message(),
              "the update failed after 0 of 1 swaps: system/l2.exe: a folder on its path is a "
              "link; refusing to write through it -- every original is back");
  }
  std::ifstream in(outside.path() / "l2.exe");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "outside");
  EXPECT_FALSE(fs::exists(client.path() / ".kova-update/journal.json"));
}

// A link that appears on a path after its old file was moved aside keeps the journal, so that
// the next start puts the original back once the link is gone.
TEST(TransactionLinkTest, AnOriginalBehindANewLinkWaitsForTheNextStart) {
  // The journal records one remove whose original sits in backup slot 1. While maps/x is a link,
  // Recover throws and writes nothing outside; once the link is removed, the same Recover rolls
  // back (result 1) and the file returns under a real maps/x.
  TestFolder client;
  TestFolder outside;
  client.Touch(".kova-update/backup/1", "original");
  // Fields in the order JournalFormat writes them: kind, path, tier, staged slot, backup slot, new
  // SHA-256, existed.
  const Journal journal{"a", "b", {{"remove", "maps/x/old.unr", "art", "", "1", "", false}}};
  client.Touch(".kova-update/journal.json", JournalFormat::Write(journal));
  client.MakeFolder("maps");
  fs::create_directory_symlink(outside.path(), client.path() / "maps/x");
  ClientChecker checker(client.path(), 1);
  Transaction txn(checker);
  std::string note;
  try {
    txn.Recover("a", note);
    FAIL() << "recovered";
  } catch (const UpdateFailedException& e) {
    EXPECT_EQ(e.Message(),
              "recovery could not put every original back yet (retried at the next start): "
              "maps/x/old.unr: maps/x/old.unr: a folder on its path is now a link; not writing "
              "through it");
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));
  fs::remove(client.path() / "maps/x");
  EXPECT_EQ(txn.Recover("a", note), 1);
  EXPECT_TRUE(fs::exists(client.path() / "maps/x/old.unr"));
}

// The whole work folder is a link: Recover deletes the link itself and asks for a full check
// (result 3), while the journal and backup it points to stay untouched.
TEST(TransactionLinkTest, RecoverRemovesALinkedWorkFolderWithoutFollowingIt) {
  TestFolder client;
  TestFolder outside;
  outside.Touch("journal.json", "{}");
  outside.Touch("backup/1", "precious");
  fs::create_directory_symlink(outside.path(), client.path() / ".kova-update");
  ClientChecker checker(client.path(), 1);
  Transaction txn(checker);
  std::string note;
  EXPECT_EQ(txn.Recover("", note), 3);
  EXPECT_EQ(note,
            "the staging folder was a link (removed, not followed); the client is checked in full "
            "and repaired");
  EXPECT_FALSE(fs::exists(fs::symlink_status(client.path() / ".kova-update")));
  EXPECT_TRUE(fs::exists(outside.path() / "backup/1"));
}

// First the journal is a file link, which is refused as damaged (result 3). Then comes a real
// journal whose backup folder is a link; Recover rolls it back (result 1) without taking slot 1
// from outside, so l2.exe keeps its current content.
TEST(TransactionLinkTest, AJournalThatIsALinkOrALinkedBackupIsNotFollowed) {
  TestFolder client;
  TestFolder outside;
  outside.Touch("1", "outside file");
  client.Touch("system/l2.exe", "current");
  client.MakeFolder(".kova-update");
  const Journal journal{"a", "b",
                        {{"remove", "system/l2.exe", "protect", "", "1", "", false}}};
  outside.Touch("journal.json", JournalFormat::Write(journal));
  fs::create_symlink(outside.path() / "journal.json", client.path() / ".kova-update/journal.json");
  ClientChecker checker(client.path(), 1);
  Transaction txn(checker);
  std::string note;
  EXPECT_EQ(txn.Recover("a", note), 3);
  EXPECT_EQ(note, "the update journal was damaged (not a regular file); the client is checked in "
                  "full and repaired");

  // A real journal this time, with the backup folder made a link below it.
  client.Touch(".kova-update/journal.json", JournalFormat::Write(journal));
  fs::create_directory_symlink(outside.path(), client.path() / ".kova-update/backup");
  EXPECT_EQ(txn.Recover("a", note), 1);
  EXPECT_TRUE(fs::exists(outside.path() / "1"));
  std::ifstream in(client.path() / "system/l2.exe");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "current");
}

}  // namespace
}  // namespace kova::updater
