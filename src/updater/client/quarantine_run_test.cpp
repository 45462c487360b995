/*
 * Tests QuarantineRun against a real temporary client folder, with the run's root, manifest, clock
 * and note sink wired to fixture state and every file operation routed through HeldFiles, so
 * chosen paths can be made to fail as if held open. The cases cover the per-entry decision table,
 * the move-and-log path, a blocked entry failing the run, the launcher's own files, numbered run
 * folders within one second, pruning of old runs, an unlistable quarantine folder, MayRun and the
 * static name helpers. Tests that run more than once copy run_ each round, so every round starts
 * from the fixture's configuration.
 */
#include "updater/client/quarantine_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/errors.h"
#include "testkit/release/release_builder.h"
#include "testkit/updater/forwarding_file_ops.h"
#include "testkit/updater/test_folder.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

namespace fs = std::filesystem;

// Two listed files, one under system and one under maps/town; the Decide cases lean on them, e.g.
// "maps/town/" is a linked folder over listed files while "maps/other/" covers nothing listed.
Manifest TestManifest() {
  testkit::ManifestSpec spec;
  spec.files = {{"system/l2.exe", "MZ"}, {"maps/town/a.unr", "map", "art"}};
  return KovaManifest::Parse(testkit::BuildRelease(spec).manifest);
}

// Binary mode keeps the log's "\n" endings byte for byte, so the exact log comparisons hold on
// every platform.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The real seam, except that chosen paths cannot be moved or deleted (held open elsewhere).
class HeldFiles : public testkit::ForwardingFileOps {
 public:
  // Compared by exact path equality, so holding a folder blocks renaming or removing that folder
  // itself but not paths beneath it.
  std::vector<fs::path> held;
  // The check comes before forwarding, so a held path throws and the real entry is left where it
  // is.
  bool RenameNoReplace(const Path& from, const Path& to) override {
    Check(from);
    return ForwardingFileOps::RenameNoReplace(from, to);
  }
  bool RemoveTree(const Path& p) override {
    Check(p);
    return ForwardingFileOps::RemoveTree(p);
  }

 private:
  // The thrown message ends up in the run's notes and log lines, e.g. "...: the file is in use" in
  // the blocked and prune tests.
  void Check(const Path& p) const {
    for (const auto& h : held) {
      if (h == p) throw IOException("the file is in use");
    }
  }
};

class QuarantineRunTest : public ::testing::Test {
 protected:
  // The clock reads now_ through this, so a test can move time between runs (the prune test adds a
  // second per round) without rewiring the run.
  QuarantineRunTest() {
    run_.root = folder_.path();
    run_.manifest = &manifest_;
    run_.clock = [this] { return now_; };
    run_.note = [this](const std::string& text) { notes_.push_back(text); };
    run_.files = &files_;
  }
  // Only the unlisted entries are filled in; Run works through this list.
  CheckReport Report(std::vector<std::string> unlisted) {
    CheckReport report;
    report.unlisted = std::move(unlisted);
    return report;
  }
  fs::path Q() const { return folder_.path() / ".kova-quarantine"; }

  TestFolder folder_;
  Manifest manifest_ = TestManifest();
  QuarantineRun run_;
  HeldFiles files_;
  // Fixed Unix seconds; the expected run folder names and log times below are this instant as
  // RunStampOf and LogTimeOf format it.
  std::int64_t now_ = 1700000000;  // 2023-11-14T22:13:20Z
  std::vector<std::string> notes_;
};

// The expected values are the Decision numbers: 0 kLeave, 1 kMove, 2 kMoveOrBlock; entries ending
// in "/" stand for folders.
TEST_F(QuarantineRunTest, DecidesByTheGameWayOfLoading) {
  struct Case {
    const char* entry;
    int decision;
  } cases[] = {
      {"system/extra.dll", 2},      // locked folder
      {"system/readme.txt", 2},     // every direct file of system is locked
      {"l2text/sub/x.dll", 2},      // executable below a locked top
      {"foo.exe", 1},               // executable at the top
      {"notes.txt", 0},             // not executable
      {"maps/x.unr", 1},            // a game package in a game folder
      {"maps/readme.txt", 0},
      {"screenshot/tool.exe", 1},   // executable in a player folder
      {"screenshot/shot.bmp", 0},
      {"mods/tool.dll", 0},         // neither a game nor a player folder
      {"maps/town/", 0},            // a linked folder over listed files
      {"maps/other/", 1},           // a linked folder over nothing listed
      {"mods/", 0},
      {"./", 0},                    // the client folder's own listing failed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_.Decide(c.entry), c.decision) << c.entry;
  }
  // Once shared_tops is set, only the tops it accepts count as the game's: a top-level executable
  // and an executable in a player folder are then left, while a package under maps is still moved.
  run_.shared_tops = [](std::string_view top) { return top == "system" || top == "maps"; };
  EXPECT_EQ(run_.Decide("foo.exe"), 0);
  EXPECT_EQ(run_.Decide("screenshot/tool.exe"), 0);
  EXPECT_EQ(run_.Decide("maps/x.unr"), 1);
}

// Only the executable and the package with the unprintable name are moved; notes.txt gets kLeave
// and is only noted.
TEST_F(QuarantineRunTest, MovesRecordsAndNotes) {
  folder_.Touch("foo.exe", "abc");
  folder_.Touch("notes.txt", "mine");
  // A C1 control character: unprintable, yet valid in a file name on every platform.
  folder_.Touch("maps/a\xc2\x85" "b.unr", "tab");
  std::vector<std::string> moved;
  std::optional<fs::path> run_folder;
  run_.Run(Report({"foo.exe", "maps/a\xc2\x85" "b.unr", "notes.txt"}), moved, run_folder);

  // The moved list keeps entry paths in their original UTF-8; only the log line shows the
  // Printable form "maps/a?b.unr".
  EXPECT_EQ(moved, (std::vector<std::string>{"foo.exe", "maps/a\xc2\x85" "b.unr"}));
  ASSERT_TRUE(run_folder);
  EXPECT_EQ(*run_folder, Q() / "20231114-221320");
  EXPECT_EQ(ReadText(*run_folder / "foo.exe"), "abc");
  EXPECT_EQ(ReadText(*run_folder / PathFromUtf8("maps/a\xc2\x85" "b.unr")), "tab");
  EXPECT_TRUE(fs::exists(folder_.path() / "notes.txt"));
  // The hash that both the note and the log line carry for foo.exe.
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // Each log line holds, tab-separated: log time, action, printable entry path, size in bytes,
  // hash, and run folder name.
  EXPECT_EQ(ReadText(Q() / "quarantine.log"),
            "2023-11-14T22:13:20Z\tmoved\tfoo.exe\t3\t" + abc + "\t20231114-221320\n" +
                "2023-11-14T22:13:20Z\tmoved\tmaps/a?b.unr\t3\t"
                "7508386a20565f5cbc526eee8b3c9f39edeecd576ee90cb3dbb5ce5ac3fe9566\t20231114-221320\n");
  EXPECT_EQ(notes_[0], "moved to quarantine: foo.exe (" + abc + ")");
  EXPECT_EQ(notes_[2], "seen, not moved: notes.txt");
}

// system/extra.dll is in a locked folder (kMoveOrBlock), so its failed move becomes
// UpdateFailedException, yet foo.exe, tried before it, still ends up moved.
TEST_F(QuarantineRunTest, ABlockedEntryFailsTheRunAfterEveryEntryWasTried) {
  folder_.Touch("system/extra.dll", "held");
  folder_.Touch("foo.exe", "abc");
  files_.held = {folder_.path() / "system/extra.dll"};
  std::vector<std::string> moved;
  std::optional<fs::path> run_folder;
  try {
    run_.Run(Report({"foo.exe", "system/extra.dll"}), moved, run_folder);
    FAIL() << "not blocked";
  } catch (const UpdateFailedException& e) {
    EXPECT_EQ(e.Message(),
              "system/extra.dll: an unknown file in the game folder could not be moved to "
              "quarantine; the game will not start beside it");
  }
  EXPECT_EQ(moved, std::vector<std::string>{"foo.exe"});
  // The note keeps the IOException's message after the entry path.
  EXPECT_EQ(notes_.back(), "could not be moved to quarantine: system/extra.dll: the file is in use");
}

// launcher/ is an own folder and system/kova.exe an own file: neither is moved, and an own file
// inside the locked system folder makes the run fail.
TEST_F(QuarantineRunTest, TheLauncherOwnFilesStay) {
  folder_.Touch("launcher/kova.exe", "me");
  folder_.Touch("system/kova.exe", "me too");
  run_.own_folders = {folder_.path() / "launcher"};
  run_.own_files = {folder_.path() / "system/kova.exe"};
  std::vector<std::string> moved;
  std::optional<fs::path> run_folder;
  EXPECT_THROW(run_.Run(Report({"launcher/kova.exe", "system/kova.exe"}), moved, run_folder),
               UpdateFailedException);
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(notes_[1],
            "the launcher's own file is in a game folder the game loads from: system/kova.exe");
  // ExcludedFolder is strict: a trailing separator still counts as inside, while the client folder
  // itself does not.
  EXPECT_TRUE(QuarantineRun::ExcludedFolder(folder_.path(), folder_.path() / "launcher/"));
  EXPECT_FALSE(QuarantineRun::ExcludedFolder(folder_.path(), folder_.path()));
}

// Both rounds read the same clock second, so the second finds the plain stamp taken and gets the
// suffix "-1".
TEST_F(QuarantineRunTest, RunsInOneSecondGetNumberedFolders) {
  for (int i = 0; i < 2; ++i) {
    folder_.Touch("foo.exe", "abc");
    QuarantineRun run = run_;
    std::vector<std::string> moved;
    std::optional<fs::path> run_folder;
    run.Run(Report({"foo.exe"}), moved, run_folder);
    EXPECT_EQ(run_folder->filename(), i == 0 ? "20231114-221320" : "20231114-221320-1");
  }
}

// i % 10 gives stamps 20230100 to 20230109, and i == 10 adds "20230100-000000-2", so eleven
// earlier runs sort with the two stamp-00 folders oldest.
TEST_F(QuarantineRunTest, PrunesToTheNineNewestEarlierRunsAndLogsAFailureOnce) {
  // Eleven earlier runs; the oldest two go, except that one of them cannot be deleted.
  for (int i = 0; i < 11; ++i) {
    folder_.MakeFolder(".kova-quarantine/2023010" + std::to_string(i % 10) + "-000000" +
                       (i == 10 ? "-2" : ""));
  }
  // "notarun" does not parse as a run name, so it is never counted or pruned.
  folder_.MakeFolder(".kova-quarantine/notarun");
  // What an earlier prune moved out to delete and could not goes at the next prune.
  folder_.Touch(".kova-quarantine/.kova-deleted-00000000000004d2/foo.exe");
  // A read-only quarantined file goes with its run (Windows refuses to delete it as it is).
  TestFolder::MakeReadOnly(folder_.Touch(".kova-quarantine/20230101-000000/x/foo.exe"));
  // Holding the folder itself blocks both renaming and removing it, so it survives both prunes and
  // is retried each time.
  files_.held = {Q() / "20230100-000000"};
  for (int round = 0; round < 2; ++round) {
    folder_.Touch("foo.exe", "abc");
    QuarantineRun run = run_;
    std::vector<std::string> moved;
    std::optional<fs::path> run_folder;
    // A new second per round gives the rounds different run folders, so the first round's folder
    // counts as an earlier run at the second prune.
    now_ += 1;
    run.Run(Report({"foo.exe"}), moved, run_folder);
  }
  // First prune: 00-2 and 00 are past the nine newest; second prune: the first round's run
  // folder pushes 01 out too.
  EXPECT_FALSE(fs::exists(Q() / "20230100-000000-2"));
  EXPECT_FALSE(fs::exists(Q() / "20230101-000000"));
  EXPECT_TRUE(fs::exists(Q() / "20230102-000000"));
  EXPECT_TRUE(fs::exists(Q() / "20230100-000000"));
  EXPECT_TRUE(fs::exists(Q() / "notarun"));
  EXPECT_FALSE(fs::exists(Q() / ".kova-deleted-00000000000004d2"));
  const std::string log = ReadText(Q() / "quarantine.log");
  EXPECT_NE(log.find("\tpruned\t20230101-000000\n"), std::string::npos);
  const std::string failed = "\tprune failed\t20230100-000000\tthe file is in use\n";
  EXPECT_NE(log.find(failed), std::string::npos);
  // The failure is written to the log only once, yet it is noted at both prunes, as the count of
  // two below checks.
  EXPECT_EQ(log.find(failed), log.rfind(failed));  // once, though tried at both prunes
  EXPECT_EQ(std::count(notes_.begin(), notes_.end(),
                       "old quarantine run could not be deleted: 20230100-000000: the file is in use"),
            2);
}

// The note callback swaps the quarantine folder for a file right after the move note, so the
// prune's listing fails; Run must still return with the move recorded and the failure only noted.
TEST_F(QuarantineRunTest, AQuarantineFolderThatCannotBeListedLeavesTheRunToSucceed) {
  folder_.Touch("foo.exe", "abc");
  // The quarantine folder is swapped for a file once the move is done, before the prune.
  run_.note = [this](const std::string& text) {
    notes_.push_back(text);
    if (text.starts_with("moved to quarantine")) {
      fs::rename(Q(), folder_.path() / "elsewhere");
      folder_.Touch(".kova-quarantine", "not a folder");
    }
  };
  std::vector<std::string> moved;
  std::optional<fs::path> run_folder;
  run_.Run(Report({"foo.exe"}), moved, run_folder);
  EXPECT_EQ(moved, std::vector<std::string>{"foo.exe"});
  ASSERT_FALSE(notes_.empty());
  EXPECT_TRUE(notes_.back().starts_with("old quarantine runs could not be listed: "))
      << notes_.back();
}

// A missing folder may run; one holding only the updater's state folder may too; a foreign file
// such as setup.exe blocks it unless a release record is known; the game's executable makes it a
// client folder again.
TEST_F(QuarantineRunTest, AFolderOfThePlayersOwnIsNeverEmptied) {
  EXPECT_TRUE(QuarantineRun::MayRun(folder_.path() / "missing", false, nullptr));
  folder_.Touch(".kova-update/x", "");
  EXPECT_TRUE(QuarantineRun::MayRun(folder_.path(), false, nullptr));
  folder_.Touch("setup.exe", "the player's");
  EXPECT_FALSE(QuarantineRun::MayRun(folder_.path(), false, nullptr));
  EXPECT_TRUE(QuarantineRun::MayRun(folder_.path(), true, nullptr));
  folder_.Touch("system/L2.exe", "the game");
  EXPECT_TRUE(QuarantineRun::MayRun(folder_.path(), false, nullptr));
}

TEST(QuarantineNamesTest, PrintableFormAndRunNames) {
  EXPECT_EQ(QuarantineRun::Printable("a\tb\nc\x7f\xc2\x85\xc3\xa9"), "a?b?c??\xc3\xa9");
  // An unsuffixed name yields 0; a suffix of "-0", an empty suffix, a double dash, a wrong
  // separator or a non-digit all yield none.
  EXPECT_EQ(QuarantineRun::RunNumber("20231114-221320"), 0);
  EXPECT_EQ(QuarantineRun::RunNumber("20231114-221320-12"), 12);
  for (const char* name : {"20231114-221320-0", "20231114-221320-", "20231114_221320",
                           "2023111a-221320", "20231114-221320x1", "20231114-221320--1"}) {
    EXPECT_FALSE(QuarantineRun::RunNumber(name)) << name;
  }
}

}  // namespace
}  // namespace kova::updater
