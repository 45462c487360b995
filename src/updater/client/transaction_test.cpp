/*
 * Exercises Transaction on a temporary client folder: planning with AddReplace and AddRemove,
 * Commit's swaps, removals, pruning and rollback, Begin's sweep of the work folder, Recover's
 * handling of journals as an interrupted update leaves them, and the JournalFormat byte layout.
 * The fixture builds a checker and a transaction over one TestFolder. Its Ready helper writes each
 * new file's content at ReadyPath, as staging would. Its Commit helper lands the release record by
 * setting installed_ to "target". Recover's result in these tests reads 0 when nothing was there,
 * 1 for a rollback, 2 for a roll forward and 3 when the work folder was cleared for a full check.
 */
#include "updater/client/transaction.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/crypto/crypto.h"
#include "base/errors.h"
#include "testkit/updater/forwarding_file_ops.h"
#include "testkit/updater/test_folder.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

namespace fs = std::filesystem;

// A plan entry with the size and SHA-256 of the content but no ready file, for removals, for
// repeated content and for tests that write the ready file themselves.
FileEntry Entry(std::string path, std::string_view content, Tier tier = Tier::Protect) {
  FileEntry entry;
  entry.path = std::move(path);
  entry.size = static_cast<std::int64_t>(content.size());
  entry.sha256 = Sha256Hex(content);
  entry.tier = tier;
  return entry;
}

// A missing file reads as an empty string, so absence is checked with fs::exists instead.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TransactionTest : public ::testing::Test {
 protected:
  // folder_ is declared before checker_ and txn_, so the folder exists when they are built from
  // its path.
  TransactionTest() : checker_(folder_.path(), 2), txn_(checker_) {}

  // Leaves a ready file, as staging does.
  FileEntry Ready(std::string path, std::string_view content, Tier tier = Tier::Protect) {
    auto entry = Entry(std::move(path), content, tier);
    fs::create_directories(txn_.ReadyPath(entry.sha256).parent_path());
    std::ofstream(txn_.ReadyPath(entry.sha256), std::ios::binary) << content;
    return entry;
  }
  std::vector<std::string> Commit() {
    // The first callback lands the release record; the second reads it back, which lets Commit
    // tell after a failure whether the record had landed.
    return txn_.Commit([&] { installed_ = "target"; }, [&] { return installed_; });
  }
  fs::path At(std::string_view relative) const { return folder_.path() / relative; }
  fs::path Work() const { return folder_.path() / ".kova-update"; }

  TestFolder folder_;
  ClientChecker checker_;
  Transaction txn_;
  // Starts equal to the previous release that every test passes to Begin.
  std::string installed_ = "previous";
};

TEST_F(TransactionTest, SwitchSwapsRemovesPrunesAndClearsTheWorkFolder) {
  folder_.Touch("system/l2.exe", "old exe");
  folder_.Touch("maps/keep.unr", "kept");
  folder_.Touch("maps/old/gone.unr", "gone");
  // A tree of empty folders stands where textures/pic.utx belongs, and the commit replaces it with
  // the file.
  folder_.MakeFolder("textures/pic.utx/empty/inner");  // a folder of empty folders
  folder_.Touch("system/option.ini", "player's own");
  txn_.Begin("previous", "target");
  txn_.AddReplace(Ready("system/l2.exe", "new exe"));
  txn_.AddReplace(Ready("system/a.dat", "same"));
  txn_.AddReplace(Entry("l2text/b.dat", "same"));  // repeated content: a copy of the first slot
  txn_.AddReplace(Ready("textures/pic.utx", "picture", Tier::Art));
  // An absent Player file is created; option.ini, already there and not planned, stays the
  // player's.
  txn_.AddReplace(Ready("system/windowsinfo.ini", "first window", Tier::Player));
  txn_.AddRemove(Entry("maps/old/gone.unr", "gone", Tier::Art));

  EXPECT_TRUE(Commit().empty());

  EXPECT_EQ(Read(At("system/l2.exe")), "new exe");
  EXPECT_EQ(Read(At("system/a.dat")), "same");
  EXPECT_EQ(Read(At("l2text/b.dat")), "same");
  EXPECT_EQ(Read(At("textures/pic.utx")), "picture");
  EXPECT_EQ(Read(At("system/windowsinfo.ini")), "first window");
  EXPECT_EQ(Read(At("system/option.ini")), "player's own");
  EXPECT_FALSE(fs::exists(At("maps/old")));     // emptied two levels deep: pruned
  EXPECT_TRUE(fs::exists(At("maps/keep.unr")));  // never a folder directly in the client folder
  EXPECT_FALSE(fs::exists(Work()));
  EXPECT_EQ(installed_, "target");
  // Removes first, deepest first; numbers stay with their operations.
  ASSERT_EQ(txn_.Ops().size(), 6u);
  EXPECT_EQ(txn_.Ops()[0].kind, "remove");
  // The remove was added sixth, so its backup slot is 6 even though it runs first.
  EXPECT_EQ(txn_.Ops()[0].backup, "6");
  // After the remove come the replaces: the one at index 1 had an original, the one at index 2 did
  // not.
  EXPECT_TRUE(txn_.Ops()[1].existed);
  EXPECT_FALSE(txn_.Ops()[2].existed);
}

TEST_F(TransactionTest, AReadOnlyOldFileLeavesNoBackupBehindAndTheNextUpdateRuns) {
  // Windows refuses to delete a read-only file; the old one ends up in the backup folder.
  TestFolder::MakeReadOnly(folder_.Touch("system/l2.exe", "old exe"));
  txn_.Begin("previous", "target");
  txn_.AddReplace(Ready("system/l2.exe", "new exe"));
  EXPECT_TRUE(Commit().empty());
  EXPECT_FALSE(fs::exists(Work()));
  // The second update starts from the recorded "target" and must replace the file that was
  // read-only before.
  txn_.Begin("target", "next");
  txn_.AddReplace(Ready("system/l2.exe", "newer exe"));
  EXPECT_TRUE(Commit().empty());
  EXPECT_EQ(Read(At("system/l2.exe")), "newer exe");
}

// Removing the only file empties maps/only, which is pruned; maps, now empty too, stays because it
// sits directly in the client folder.
TEST_F(TransactionTest, PrunesNeverTheFolderDirectlyInTheClientFolder) {
  folder_.Touch("maps/only/deep.unr", "x");
  txn_.Begin("previous", "target");
  txn_.AddRemove(Entry("maps/only/deep.unr", "x", Tier::Art));
  Commit();
  EXPECT_FALSE(fs::exists(At("maps/only")));
  EXPECT_TRUE(fs::is_directory(At("maps")));
}

// Three refusals: l2.exe planned with the wrong tier, readme.txt at a path with no tier, and the
// removal of a Player file. Each throws InvalidOperationException and leaves Ops empty.
TEST_F(TransactionTest, PlanningRefusesTierMismatchesAndPlayerFileRemovals) {
  txn_.Begin("previous", "target");
  struct Case {
    FileEntry entry;
    bool replace;
    std::string message;
  } cases[] = {
      {Entry("system/l2.exe", "x", Tier::Art), true,
       "system/l2.exe: no tier, or not the tier the manifest says; never touched"},
      {Entry("readme.txt", "x"), true,
       "readme.txt: no tier, or not the tier the manifest says; never touched"},
      {Entry("system/s_info.ini", "x", Tier::Player), false,
       "system/s_info.ini is player-owned: it is only ever created when absent, never replaced "
       "or removed"},
  };
  for (const auto& c : cases) {
    try {
      c.replace ? txn_.AddReplace(c.entry) : txn_.AddRemove(c.entry);
      ADD_FAILURE() << c.entry.path << " was accepted";
    } catch (const InvalidOperationException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  EXPECT_TRUE(txn_.Ops().empty());
}

// system/z.dat is a non-empty folder, so the second swap fails after l2.exe was already swapped.
// The rollback restores the old exe, leaves the folder's content alone, never lands the record and
// clears the work folder.
TEST_F(TransactionTest, AFolderHoldingAFileWhereAFileBelongsRollsEverythingBack) {
  folder_.Touch("system/l2.exe", "old exe");
  folder_.Touch("system/z.dat/player.txt", "not empty");
  txn_.Begin("previous", "target");
  const auto exe = Ready("system/l2.exe", "new exe");
  txn_.AddReplace(exe);
  txn_.AddReplace(Ready("system/z.dat", "z"));
  try {
    Commit();
    FAIL() << "committed";
  } catch (const UpdateFailedException& e) {
    EXPECT_EQ(e.Message(),
              "the update failed after 1 of 2 swaps: system/z.dat: a folder stands where the "
              "file belongs -- every original is back");
  }
  EXPECT_EQ(Read(At("system/l2.exe")), "old exe");
  EXPECT_EQ(Read(At("system/z.dat/player.txt")), "not empty");
  EXPECT_EQ(installed_, "previous");
  EXPECT_FALSE(fs::exists(Work()));
}

// The running game may write a player file while the update downloads or swaps.
TEST_F(TransactionTest, APlayerFileThatTurnsUpDuringTheUpdateStays) {
  // Each pass starts without system/ and with a fresh transaction. The player's file appears
  // before AddReplace in one pass and between AddReplace and Commit in the other, and both times
  // its content survives the commit.
  for (const bool before_planning : {true, false}) {
    SCOPED_TRACE(before_planning ? "before planning" : "before the swap");
    fs::remove_all(At("system"));
    Transaction txn(checker_);
    txn.Begin("previous", "target");
    const auto entry = Entry("system/option.ini", "default", Tier::Player);
    std::ofstream(txn.ReadyPath(entry.sha256), std::ios::binary) << "default";
    if (before_planning) folder_.Touch("system/option.ini", "the player's");
    txn.AddReplace(entry);
    if (!before_planning) folder_.Touch("system/option.ini", "the player's");
    EXPECT_TRUE(txn.Commit([] {}, [] { return std::string("target"); }).empty());
    EXPECT_EQ(Read(At("system/option.ini")), "the player's");
  }
}

// The real seam, except that writing the journal fails, before or after it landed.
class FailingJournal final : public testkit::ForwardingFileOps {
 public:
  // With lands true the journal is written before the throw, as when a write reaches the disk but
  // reports failure.
  explicit FailingJournal(bool lands) : lands_(lands) {}
  void WriteAtomic(const Path& p, std::string_view b) override {
    // Every other file passes through to the real operations.
    if (p.filename() != "journal.json") return ForwardingFileOps::WriteAtomic(p, b);
    if (lands_) ForwardingFileOps::WriteAtomic(p, b);
    throw IOException("disk gone");
  }

 private:
  bool lands_;
};

// Commit fails before any swap in both passes, so the old exe and the record stay. Recover's 0
// shows no journal was left even when it landed, and a new Begin keeps the ready file.
TEST_F(TransactionTest, AFailedJournalWriteKeepsTheReadyFilesAndTheOriginals) {
  for (const bool lands : {false, true}) {
    SCOPED_TRACE(lands ? "landed" : "not written");
    // Clears what the previous pass left in the work folder.
    fs::remove_all(Work());
    folder_.Touch("system/l2.exe", "old exe");
    FailingJournal ops(lands);
    Transaction txn(checker_, ops);
    txn.Begin("previous", "target");
    const auto exe = Entry("system/l2.exe", "new exe");
    std::ofstream(txn.ReadyPath(exe.sha256), std::ios::binary) << "new exe";
    txn.AddReplace(exe);
    try {
      txn.Commit([&] { installed_ = "target"; }, [&] { return installed_; });
      ADD_FAILURE() << "committed";
    } catch (const UpdateFailedException& e) {
      EXPECT_EQ(e.Message(), "the update journal could not be written: disk gone");
    }
    EXPECT_EQ(Read(At("system/l2.exe")), "old exe");
    EXPECT_EQ(installed_, "previous");
    // The next run finds nothing to recover and keeps the download.
    std::string note;
    EXPECT_EQ(Transaction(checker_).Recover("previous", note), 0);
    Transaction next(checker_);
    next.Begin("previous", "target");
    EXPECT_EQ(Read(next.ReadyPath(exe.sha256)), "new exe");
  }
}

// The landing callback throws both times, and only the record reader decides. "previous" means the
// swap is undone and Commit throws; "target" means the update stands and the failure comes back as
// a note.
TEST_F(TransactionTest, AFailedLandingRollsBackUnlessTheRecordLanded) {
  folder_.Touch("system/l2.exe", "old exe");
  txn_.Begin("previous", "target");
  txn_.AddReplace(Ready("system/l2.exe", "new exe"));
  try {
    txn_.Commit([] { throw IOException("disk gone"); }, [] { return std::string("previous"); });
    FAIL() << "committed";
  } catch (const UpdateFailedException& e) {
    EXPECT_EQ(e.Message(), "the update failed after 1 of 1 swaps: disk gone -- every original is back");
  }
  EXPECT_EQ(Read(At("system/l2.exe")), "old exe");

  Transaction again(checker_);
  again.Begin("previous", "target");
  const auto exe = Entry("system/l2.exe", "new exe");
  std::ofstream(again.ReadyPath(exe.sha256), std::ios::binary) << "new exe";
  again.AddReplace(exe);
  const auto notes = again.Commit([] { throw IOException("floor not raised"); },
                                  [] { return std::string("target"); });
  EXPECT_EQ(notes, std::vector<std::string>{"the release record landed but the step after it "
                                            "failed (floor not raised); the update stands"});
  EXPECT_EQ(Read(At("system/l2.exe")), "new exe");
}

// Abandon keeps the ready file for the shared content but removes numbered slots 1 and 2. The
// following Begin keeps the ready file, drops stray entries such as a tmp file, a part- file and a
// folder named like a ready file, and makes the backup folder.
TEST_F(TransactionTest, AbandonPutsReadyFilesBackAndBeginDropsOldSlots) {
  txn_.Begin("previous", "target");
  const auto a = Ready("system/a.dat", "same");
  txn_.AddReplace(a);
  txn_.AddReplace(Entry("system/b.dat", "same"));
  txn_.Abandon();
  EXPECT_EQ(Read(txn_.ReadyPath(a.sha256)), "same");
  EXPECT_FALSE(fs::exists(Work() / "staged" / "1"));
  EXPECT_FALSE(fs::exists(Work() / "staged" / "2"));

  folder_.Touch(".kova-update/option.ini.tmp", "guard's leftover");
  folder_.Touch(".kova-update/staged/part-3", "scratch");
  folder_.MakeFolder(".kova-update/staged/folder.ok");
  txn_.Begin("previous", "target");
  EXPECT_TRUE(fs::exists(txn_.ReadyPath(a.sha256)));
  EXPECT_FALSE(fs::exists(Work() / "option.ini.tmp"));
  EXPECT_FALSE(fs::exists(Work() / "staged" / "part-3"));
  EXPECT_FALSE(fs::exists(Work() / "staged" / "folder.ok"));
  EXPECT_TRUE(fs::is_directory(Work() / "backup"));

  // A file named like the staging folder is a stray entry too.
  fs::remove_all(Work());
  // Begin replaces this file with the staging folder.
  folder_.Touch(".kova-update/staged", "stray");
  txn_.Begin("previous", "target");
  EXPECT_TRUE(fs::is_directory(Work() / "staged"));
}

// A journal on disk blocks Begin. Recover rolls back its zero operations (result 1) and removes
// it, after which Begin succeeds.
TEST_F(TransactionTest, BeginRefusesAnUnfinishedJournalUntilRecovered) {
  folder_.Touch(".kova-update/journal.json", R"({"Previous":"a","Target":"a","Ops":[]})");
  try {
    txn_.Begin("a", "b");
    FAIL() << "began";
  } catch (const InvalidOperationException& e) {
    EXPECT_EQ(e.Message(), "an unfinished update's journal is still there; recover first");
  }
  std::string note;
  EXPECT_EQ(txn_.Recover("a", note), 1);
  EXPECT_EQ(note, "rolled back an interrupted update (0 swaps)");
  txn_.Begin("a", "b");
}

// What a stopped cleanup leaves is cleared link-safely: a link goes as a link, and what it
// points to stays.
TEST_F(TransactionTest, RecoverWithoutAJournalRemovesLeftLinksWithoutFollowingThem) {
  TestFolder outside;
  outside.Touch("1", "not the launcher's");
  folder_.MakeFolder(".kova-update/staged");
  // Named like a ready file, 64 characters plus .ok, yet a folder link.
  const fs::path linked_slot = Work() / "staged" / (std::string(64, 'a') + ".ok");
  KOVA_FOLDER_LINK_OR_SKIP(outside.path(), Work() / "backup");
  KOVA_FOLDER_LINK_OR_SKIP(outside.path(), linked_slot);
  std::string note;
  // With no journal there is nothing to roll, so the result is 0 with no note, yet both links are
  // removed as links and the outside file keeps its content.
  EXPECT_EQ(txn_.Recover("", note), 0);
  EXPECT_EQ(note, "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(Work() / "backup")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(linked_slot)));
  EXPECT_EQ(Read(outside.path() / "1"), "not the launcher's");
}

// A journal as a crash would leave it: one replace half done (the old file in "backup").
class RecoverTest : public TransactionTest {
 protected:
  // Backup slot 1 holds the old exe, the new exe is in place, and the journal records that one
  // replace with existed true.
  void LeaveInterruptedSwap(std::string_view previous, std::string_view target) {
    folder_.Touch(".kova-update/backup/1", "old exe");
    folder_.Touch("system/l2.exe", "new exe");
    Journal journal{std::string(previous), std::string(target),
                    {{"replace", "system/l2.exe", "protect", "1", "1", Sha256Hex("new exe"), true}}};
    folder_.Touch(".kova-update/journal.json", JournalFormat::Write(journal));
  }
};

// Result 1 rolls back and 2 rolls forward. A record equal to the target, or a committed marker
// naming it, rolls forward; when previous equals target, as in a repair, the record cannot tell,
// so only the marker would. The note shortens the release to 16 characters: 0123456789abcdefff
// becomes 0123456789abcdef.
TEST_F(RecoverTest, RollsBackUnlessTheRecordOrTheMarkerSaysTheUpdateLanded) {
  struct Case {
    const char* previous;
    const char* installed;
    bool marker;
    int result;
    const char* exe;
    const char* note;
  } cases[] = {
      {"aaaa", "aaaa", false, 1, "old exe", "rolled back an interrupted update (1 swaps)"},
      {"aaaa", "0123456789abcdefff", false, 2, "new exe",
       "rolled forward an interrupted update to 0123456789abcdef"},
      {"aaaa", "aaaa", true, 2, "new exe", "rolled forward an interrupted update to 0123456789abcdef"},
      // A repair of the installed release: only the marker rolls it forward.
      {"0123456789abcdefff", "0123456789abcdefff", false, 1, "old exe",
       "rolled back an interrupted update (1 swaps)"},
  };
  for (const auto& c : cases) {
    // Each case rebuilds the swap; the work folder is gone after every recovery, so no case sees
    // the previous one's leftovers.
    LeaveInterruptedSwap(c.previous, "0123456789abcdefff");
    if (c.marker) folder_.Touch(".kova-update/committed", "0123456789abcdefff\n");
    std::string note;
    EXPECT_EQ(txn_.Recover(c.installed, note), c.result);
    EXPECT_EQ(note, c.note);
    EXPECT_EQ(Read(At("system/l2.exe")), c.exe);
    EXPECT_FALSE(fs::exists(Work()));
  }
}

// Two replaces that created new files: undo deletes n2.dat, whose content still matches NewSha256,
// and keeps new.dat, which was edited since.
TEST_F(RecoverTest, UndoLeavesANewFileWhoseContentChanged) {
  const Journal journal{"a", "b",
                        {{"replace", "system/new.dat", "protect", "1", "1", Sha256Hex("new"), false},
                         {"replace", "system/n2.dat", "protect", "2", "2", Sha256Hex("new"), false}}};
  folder_.Touch(".kova-update/journal.json", JournalFormat::Write(journal));
  folder_.Touch("system/new.dat", "edited since");
  folder_.Touch("system/n2.dat", "new");
  std::string note;
  EXPECT_EQ(txn_.Recover("a", note), 1);
  EXPECT_EQ(Read(At("system/new.dat")), "edited since");
  EXPECT_FALSE(fs::exists(At("system/n2.dat")));
}

// Each journal is either valid JSON the transaction could not have written or broken JSON: a
// Player remove, a staged slot 00x, a path climbing out, no path, a null target, a null document
// and a repeated key. Each gives result 3, the problem in the note, and a work folder removed
// along with its backup.
TEST_F(RecoverTest, ADamagedJournalClearsTheWorkFolderForAFullCheck) {
  const std::string sha = Sha256Hex("x");
  struct Case {
    std::string journal;
    std::string problem;
  } cases[] = {
      {R"({"Previous":"a","Target":"b","Ops":[{"Kind":"remove","Path":"system/option.ini","Tier":"player","Staged":"","Backup":"1","NewSha256":"","Existed":false}]})",
       "an operation it could not have recorded: system/option.ini"},
      {R"({"Previous":"a","Target":"b","Ops":[{"Kind":"replace","Path":"system/a","Tier":"protect","Staged":"00x","Backup":"1","NewSha256":")" +
           sha + R"(","Existed":false}]})",
       "an operation it could not have recorded: system/a"},
      {R"({"Previous":"a","Target":"b","Ops":[{"Kind":"remove","Path":"system/../../etc/x","Tier":"protect","Backup":"1"}]})",
       "an operation it could not have recorded: system/../../etc/x"},
      {R"({"Previous":"a","Target":"b","Ops":[{"Kind":"remove","Tier":"protect","Backup":"1"}]})",
       "an operation it could not have recorded: (no path)"},
      {R"({"Previous":"a","Target":null,"Ops":[]})", "fields missing"},
      {R"(null)", "fields missing"},
      {R"({"Previous":"a","Previous":"b","Target":"b","Ops":[]})",
       "the key \"Previous\" appears twice in one object"},
  };
  for (const auto& c : cases) {
    folder_.Touch(".kova-update/journal.json", c.journal);
    folder_.Touch(".kova-update/backup/1", "kept until now");
    std::string note;
    EXPECT_EQ(txn_.Recover("a", note), 3) << c.journal;
    EXPECT_EQ(note, "the update journal was damaged (" + c.problem +
                        "); the client is checked in full and repaired");
    EXPECT_FALSE(fs::exists(Work()));
  }
  // Truncated JSON: only the start of the note is checked.
  folder_.Touch(".kova-update/journal.json", "{\"Previous\":");
  std::string note;
  EXPECT_EQ(txn_.Recover("a", note), 3);
  EXPECT_TRUE(note.starts_with("the update journal was damaged (")) << note;
}

TEST(JournalFormatTest, WritesFieldsInOrderAndReadsAnyStandardEscape) {
  const Journal journal{"p", "t",
                        {{"replace", "system/l2.exe", "protect", "1", "1", std::string(64, 'a'), true},
                         {"remove", "maps/a.unr", "art", "", "2", "", false}}};
  const std::string bytes = JournalFormat::Write(journal);
  EXPECT_EQ(bytes,
            R"({"Previous":"p","Target":"t","Ops":[{"Kind":"replace","Path":"system/l2.exe","Tier":"protect","Staged":"1","Backup":"1","NewSha256":")" +
                std::string(64, 'a') +
                R"(","Existed":true},{"Kind":"remove","Path":"maps/a.unr","Tier":"art","Staged":"","Backup":"2","NewSha256":"","Existed":false}]})");
  EXPECT_EQ(std::get<Journal>(JournalFormat::Parse(bytes)), journal);
  const std::string escaped =
      R"({"Previous":"p","Target":"t","Ops":[{"Kind":"remove","Path":"\u006daps\/a.unr","Tier":"art","Staged":"","Backup":"2","NewSha256":"","Existed":false}]})";
  const auto read = JournalFormat::Parse(escaped);
  ASSERT_TRUE(std::holds_alternative<Journal>(read)) << std::get<std::string>(read);
  EXPECT_EQ(std::get<Journal>(read).ops[0].path, "maps/a.unr");
  EXPECT_EQ(std::get<std::string>(JournalFormat::Parse(std::string(100, '[') + std::string(100, ']'))),
            "nested deeper than 64 levels");
}

}  // namespace
}  // namespace kova::updater
