/*
 * Drives Updater runs end to end through UpdateRunFixture and its test server, with releases built
 * from small in-memory specs. Each test publishes one or more releases, runs updates, and checks
 * the returned UpdateResult (outcome, written, removed and quarantined paths, chunk counters,
 * notices) against the files left in the game folder and the state folder. Some tests shape the
 * folder by hand first: damaged files, a garbage record, a stale pin, or the work folder as a
 * stopped cleanup leaves it. Others make the hosts unreachable or refusing, to see which exception
 * and which sentence the run ends with.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "testkit/platform/files_test_support.h"
#include "testkit/release/zip_pack.h"
#include "testkit/updater/update_run_test_support.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

using testkit::BuildRelease;
using testkit::BuiltRelease;
using testkit::ManifestSpec;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// The two executables share their first 8192 bytes and differ only in their tails, so an update
// from release one to release two can reuse the leading chunks already on disk.
const std::string kExeV1 = Repeat('1', 4096) + Repeat('2', 4096) + "end of version one";
const std::string kExeV2 = Repeat('1', 4096) + Repeat('2', 4096) + "end of version two!";
// Both releases use this content for their art maps, and release two has it twice, so a second map
// can be copied from the first one on disk.
const std::string kMap = Repeat('m', 4096) + Repeat('n', 100);

// The stream is left unset unless a test needs a release of another server.
BuiltRelease ReleaseOne(std::optional<std::string> stream = std::nullopt) {
  ManifestSpec spec;
  spec.version = 1;
  spec.stream = std::move(stream);
  spec.files = {{"system/l2.exe", kExeV1},
                {"system/a.dll", "library"},
                {"system/old.dat", "only in one"},
                {"maps/a.unr", kMap, "art"}};
  return BuildRelease(spec);
}

// Against release one: the executable's tail changes, old.dat is dropped, and new.dat and a second
// map are added.
BuiltRelease ReleaseTwo() {
  ManifestSpec spec;
  spec.version = 2;
  spec.files = {{"system/l2.exe", kExeV2},
                {"system/a.dll", "library"},
                {"system/new.dat", "only in two"},
                {"maps/a.unr", kMap, "art"},
                {"maps/b.unr", kMap, "art"}};
  return BuildRelease(spec);
}

class UpdateRunTest : public ::testing::Test, public UpdateRunFixture {};

TEST_F(UpdateRunTest, AFreshFolderIsInstalledAndASecondRunIsUpToDate) {
  const auto one = ReleaseOne();
  Publish(one);
  std::vector<UpdateProgress> reports;
  std::mutex mu;
  auto options = Options();
  // The progress callback is guarded by a mutex, so reports may arrive from more than one thread.
  options.Progress = [&](const UpdateProgress& p) {
    std::lock_guard lock(mu);
    reports.push_back(p);
  };
  const UpdateResult first = Update(options);
  EXPECT_EQ(first.Outcome, UpdateOutcome::Updated);
  EXPECT_TRUE(Holds(one));
  EXPECT_EQ(first.InstalledVersion, 1);
  ASSERT_TRUE(first.Head);
  EXPECT_FALSE(first.HeadProblem);
  // The written paths come back in sorted order, as this list is written.
  EXPECT_EQ(first.Written,
            (Strings{"maps/a.unr", "system/a.dll", "system/l2.exe", "system/old.dat"}));
  EXPECT_EQ(first.FetchedChunks, static_cast<int>(one.chunks.size()));
  EXPECT_TRUE(Updater::HasInstalledRelease(Utf8Of(Client()), Utf8Of(StateFolder())));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().Stage, UpdateStage::Local);
  EXPECT_EQ(reports.back().Stage, UpdateStage::Apply);
  // Stages never go backwards: each report's stage is at least the one before it.
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].Stage, reports[i - 1].Stage);
  }

  const UpdateResult second = Update();
  EXPECT_EQ(second.Outcome, UpdateOutcome::UpToDate);
  EXPECT_EQ(second.FetchedChunks, 0);
  EXPECT_TRUE(second.Written.empty());
}

TEST_F(UpdateRunTest, DamagedFilesAreRepairedFromTheCacheAndTheHosts) {
  const auto one = ReleaseOne();
  Publish(one);
  Update();
  // One file damaged and one deleted: the three cache hits and two fetched chunks are what this
  // release gives for restoring both.
  Write("system/l2.exe", "broken");
  fs::remove(Client() / "maps" / "a.unr");
  const UpdateResult result = Update();
  EXPECT_EQ(result.Outcome, UpdateOutcome::Repaired);
  EXPECT_TRUE(Holds(one));
  EXPECT_EQ(result.Written, (Strings{"maps/a.unr", "system/l2.exe"}));
  EXPECT_EQ(result.CacheHits, 3);
  EXPECT_EQ(result.FetchedChunks, 2);
}

TEST_F(UpdateRunTest, ANewReleaseReusesChunksOnDiskAndRemovesWhatItDrops) {
  const auto one = ReleaseOne();
  const auto two = ReleaseTwo();
  Publish(one);
  Update();
  Publish(two, 10);
  const UpdateResult result = Update();
  EXPECT_EQ(result.Outcome, UpdateOutcome::Updated);
  EXPECT_TRUE(Holds(two));
  // old.dat exists only in release one, so moving to release two deletes it from the folder.
  EXPECT_EQ(result.Removed, Strings{"system/old.dat"});
  EXPECT_EQ(Read("system/old.dat"), "<missing>");
  EXPECT_EQ(result.Written, (Strings{"maps/b.unr", "system/l2.exe", "system/new.dat"}));
  EXPECT_EQ(result.CacheHits, 2);  // the unchanged chunks of the protect file
  EXPECT_EQ(result.LocalHits, 2);  // the art file's copy of another on disk
  EXPECT_EQ(result.FetchedChunks, 2);
  EXPECT_EQ(result.InstalledVersion, 2);
}

TEST_F(UpdateRunTest, TheKillSwitchStopsBeforeTheFolderIsTouched) {
  const auto one = ReleaseOne();
  Publish(one);
  Update();
  Write("system/l2.exe", "broken");
  // The published head carries the kill flag; the run must return before applying anything, so the
  // broken executable stays broken.
  Publish(ReleaseTwo(), 10, /*kill=*/true);
  const UpdateResult result = Update();
  EXPECT_EQ(result.Outcome, UpdateOutcome::Killed);
  ASSERT_TRUE(result.Head);
  EXPECT_TRUE(result.Head->Kill());
  EXPECT_FALSE(result.Release);
  // The installed version is taken from the local record before the head race, so it is set even
  // though the run stops at the kill switch.
  EXPECT_EQ(result.InstalledVersion, 1);
  EXPECT_EQ(Read("system/l2.exe"), "broken");
}

TEST_F(UpdateRunTest, OfflineTheInstalledReleaseIsRepairedFromLocalSources) {
  const auto one = ReleaseOne();
  Publish(one);
  Update();
  Write("system/l2.exe", "broken");
  // With no host reachable, the head problem is kept and the run repairs the installed release
  // from the cache alone.
  const UpdateResult result = Update(OfflineOptions());
  EXPECT_EQ(result.Outcome, UpdateOutcome::Repaired);
  EXPECT_TRUE(result.HostsUnreachable);
  ASSERT_TRUE(result.HeadProblem);
  EXPECT_EQ(result.HeadProblem->rfind("head: ", 0), 0u) << *result.HeadProblem;
  EXPECT_TRUE(Holds(one));
  EXPECT_EQ(result.CacheHits, 3);

  // An art file needs the hosts: the run fails with the chunk sources' failure.
  fs::remove(Client() / "maps" / "a.unr");
  EXPECT_THROW(Update(OfflineOptions()), HostUnreachableException);
}

TEST_F(UpdateRunTest, WithNothingInstalledTheRunFailsWithTheSentenceOfItsCause) {
  try {
    Update(OfflineOptions());
    FAIL() << "nothing can be had";
  } catch (const HostUnreachableException& e) {
    // With no record and no head, RunAsync has no target, and the sentence opens with "nothing is
    // installed and" before the unreachable cause.
    EXPECT_EQ(e.Message().rfind("nothing is installed and no host can be reached: head: ", 0), 0u)
        << e.Message();
  }
  // The head is there, the manifest is not.
  const auto one = ReleaseOne();
  // A head naming release one is served, but the release itself is not, so resolving fails as
  // refused rather than unreachable.
  testkit::HeadSpec head;
  head.manifest = one.Ref();
  testkit::HostTree tree;
  tree.AddHead(testkit::BuildHead(head));
  testkit::ServeTree(Server(), tree);
  try {
    Update();
    FAIL() << "no manifest";
  } catch (const RefusedException& e) {
    EXPECT_EQ(e.Message().rfind("nothing is installed and no host served a valid release: ", 0), 0u)
        << e.Message();
  }
  // A run that ends without a target writes no installed record.
  EXPECT_FALSE(Updater::HasInstalledRelease(Utf8Of(Client()), Utf8Of(StateFolder())));
}

TEST_F(UpdateRunTest, APackInstallsTheClientWithoutChunksFromTheHosts) {
  const auto one = ReleaseOne();
  testkit::HeadSpec head;
  head.manifest = one.Ref();
  testkit::HostTree tree;
  tree.AddRelease(one).AddHead(testkit::BuildHead(head));
  // Every chunk is removed from the host tree, so the pack is the only source; its entries sit
  // under a top folder and the run still finds every chunk there.
  for (const auto& [id, chunk] : one.chunks) tree.Remove("chunks/" + id);
  testkit::ServeTree(Server(), tree);
  const auto zip = StateFolder().parent_path() / "client.zip";
  testkit::WriteZip(zip, testkit::PackEntries(one.files, "Telvora/"));
  auto options = Options();
  options.PackPath = Utf8Of(zip);
  const UpdateResult result = Update(options);
  EXPECT_EQ(result.Outcome, UpdateOutcome::Updated);
  EXPECT_TRUE(Holds(one));
  EXPECT_EQ(result.PackHits, static_cast<int>(one.chunks.size()));
  EXPECT_EQ(result.FetchedChunks, 0);
}

TEST_F(UpdateRunTest, AnUnusablePackIsANoticeAndTheHostsServe) {
  const auto one = ReleaseOne();
  Publish(one);
  auto options = Options();
  // The pack path names a file that does not exist: this gives exactly one notice, and the hosts
  // serve every chunk instead.
  options.PackPath = Utf8Of(StateFolder().parent_path() / "missing.zip");
  const UpdateResult result = Update(options);
  EXPECT_EQ(result.Outcome, UpdateOutcome::Updated);
  ASSERT_EQ(result.Notices.size(), 1u);
  EXPECT_NE(result.Notices[0].find("cannot be read as a zip: "), std::string::npos);
  EXPECT_TRUE(result.Notices[0].ends_with("; the update goes on without it")) << result.Notices[0];
}

TEST_F(UpdateRunTest, AFolderOfAnotherStreamIsSwitchedOnlyWhenAReleaseIsServed) {
  const auto other = ReleaseOne("abc");
  // The folder is first installed for stream "abc", then runs use the default stream.
  Publish(other, 0, false, "abc");
  auto abc = Options();
  abc.Stream = "abc";
  Update(abc);
  ASSERT_TRUE(Holds(other));

  try {
    // Offline, the other stream's record is not a target here, so the run throws with the stream
    // sentence ahead of the host failure, and notes the same sentence under "stream: ".
    Update(OfflineOptions());
    FAIL() << "another server's release is installed";
  } catch (const HostUnreachableException& e) {
    EXPECT_EQ(e.Message().rfind("this game folder holds release 1 of another server (stream abc), "
                                "not of the first stream, and no host can be reached: ",
                                0),
              0u)
        << e.Message();
  }
  const auto notes = Notes();
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      "stream: this game folder holds release 1 of another server (stream abc), "
                      "not of the first stream"),
            notes.end());

  const auto two = ReleaseTwo();
  Publish(two, 10);
  const UpdateResult result = Update();
  EXPECT_EQ(result.Outcome, UpdateOutcome::Updated);
  EXPECT_TRUE(Holds(two));
  // old.dat came from the other stream's release; it still goes, since that release is passed to
  // the apply step as the previous one even though it is not this stream's.
  EXPECT_EQ(Read("system/old.dat"), "<missing>");
}

TEST_F(UpdateRunTest, ADamagedRecordIsANoticeAndTheFolderIsInstalledAgain) {
  const auto one = ReleaseOne();
  Publish(one);
  Update();
  const auto record = LocalState::ClientStateDirOf(StateFolder(), Client()) / "installed.release";
  // Overwriting the record with garbage makes loading it refused: the run gives the notice, treats
  // the folder as having nothing installed here, reports Updated, and writes nothing, since the
  // files already match.
  std::ofstream(record, std::ios::binary | std::ios::trunc) << "garbage";
  EXPECT_TRUE(Updater::HasInstalledRelease(Utf8Of(Client()), Utf8Of(StateFolder())));
  const UpdateResult result = Update();
  EXPECT_EQ(result.Outcome, UpdateOutcome::Updated);
  EXPECT_EQ(result.Notices,
            Strings{"the installed release record is malformed; the release floor still stands"});
  EXPECT_TRUE(result.Written.empty());
}

// Recording a release writes the pin last, so a launcher stopped in between leaves the pin behind
// the installed release: a start, with nothing to update, catches it up; a pin already past the
// installed release stays.
TEST_F(UpdateRunTest, AStartBringsThePinUpToTheInstalledRelease) {
  Publish(ReleaseOne());
  Update();
  const auto two = ReleaseTwo();
  Publish(two, 1);
  ASSERT_EQ(Update().Outcome, UpdateOutcome::Updated);
  const auto pin = LocalState::ClientStateDirOf(StateFolder(), Client()) / "release-pin";
  // A pin is the version, a space, a 64-character hex digest and a newline; version 3 is past
  // anything installed, so it must stay untouched.
  const std::string higher = "3 " + std::string(64, 'c') + "\n";
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string after;
  };
  const Case cases[] = {
      {"behind", "1 " + ReleaseOne().sha256 + "\n", "2 " + two.sha256 + "\n"},
      {"missing", std::nullopt, "2 " + two.sha256 + "\n"},
      {"past", higher, higher},
  };
  // Each case starts from its own pin file, or none, and the start must find the folder up to date
  // whatever the pin says.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pin);
    if (c.before) std::ofstream(pin, std::ios::binary) << *c.before;
    EXPECT_EQ(Update().Outcome, UpdateOutcome::UpToDate);
    std::ifstream in(pin, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.after);
  }
}

// Only the unknown library is moved aside; the text file is left in place, and a quarantine alone
// does not make the outcome Repaired.
TEST_F(UpdateRunTest, ForeignExecutablesAreMovedAside) {
  const auto one = ReleaseOne();
  Publish(one);
  Update();
  Write("system/evil.dll", "not ours");
  Write("notes.txt", "the player's");
  const UpdateResult result = Update();
  EXPECT_EQ(result.Quarantined, Strings{"system/evil.dll"});
  ASSERT_TRUE(result.QuarantineFolder);
  EXPECT_EQ(Read("system/evil.dll"), "<missing>");
  EXPECT_EQ(Read("notes.txt"), "the player's");
  EXPECT_EQ(result.Outcome, UpdateOutcome::UpToDate);
}

// The work folder as an update's cleanup leaves it when the launcher is stopped after the
// journal went: the next start clears the old files in "backup", the commit marker, and in
// "staged" everything but the ready downloads, and finds the folder up to date.
TEST_F(UpdateRunTest, AStartFinishesACleanupStoppedAfterTheJournalWent) {
  const auto one = ReleaseOne();
  Publish(one);
  Update();
  const fs::path work = Client() / ".kova-update";
  // A ready download is 64 characters followed by ".ok"; it is the one entry in "staged" that must
  // survive the cleanup.
  const std::string ready = std::string(64, 'a') + ".ok";
  struct Case {
    const char* shape;
    bool marker;
    bool backup;
    bool staged;
    // The read-only case checks that old files in "backup" still go even where deletion would be
    // refused.
    bool read_only;  // Windows refuses to delete a read-only file
  } cases[] = {
      {"marker, backup and staged", true, true, true, false},
      {"backup and staged", false, true, true, false},
      {"backup only", false, true, false, false},
      {"staged only", false, false, true, false},
      {"marker only", true, false, false, false},
      {"read-only old files in backup", true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    std::error_code ignored;
    fs::remove_all(work, ignored);
    if (c.marker) Write(".kova-update/committed", std::string(64, 'b') + "\n");
    if (c.backup) {
      Write(".kova-update/backup/1", kExeV1);
      Write(".kova-update/backup/2", "only in one");
      if (c.read_only) {
        TestFolder::MakeReadOnly(work / "backup" / "1");
        TestFolder::MakeReadOnly(work / "backup" / "2");
      }
    }
    if (c.staged) {
      Write(".kova-update/staged/" + ready, "a download for a later update");
      Write(".kova-update/staged/3", "a numbered slot");
      Write(".kova-update/staged/part-4", "scratch");
      // A folder whose name ends in ".ok" is not a ready download, so it is cleared with the rest.
      Write(".kova-update/staged/folder.ok/inner", "a folder is never ready");
    }
    const UpdateResult result = Update();
    EXPECT_EQ(result.Outcome, UpdateOutcome::UpToDate);
    EXPECT_EQ(result.Notices, Strings{});
    EXPECT_TRUE(result.Written.empty());
    EXPECT_TRUE(Holds(one));
    EXPECT_FALSE(fs::exists(work / "backup"));
    EXPECT_FALSE(fs::exists(work / "committed"));
    // "staged" may be removed entirely when nothing in it survives; otherwise it must hold only
    // the ready download.
    EXPECT_EQ(fs::is_directory(work / "staged") ? files::test_support::NamesIn(work / "staged")
                                                : Strings{},
              c.staged ? Strings{ready} : Strings{});
    if (c.staged) {
      EXPECT_EQ(Read(".kova-update/staged/" + ready), "a download for a later update");
    }
  }
}

// An old file that cannot be deleted yet does not stop the start: the rest goes, a notice says
// so, and a later start clears it.
TEST_F(UpdateRunTest, ALeftoverThatCannotBeDeletedYetIsANoticeAndGoesAtALaterStart) {
  const auto one = ReleaseOne();
  Publish(one);
  Update();
  const fs::path work = Client() / ".kova-update";
  Write(".kova-update/committed", std::string(64, 'b') + "\n");
  Write(".kova-update/backup/1", kExeV1);
  Write(".kova-update/staged/part-4", "scratch");
  {
    // The held backup file cannot be deleted while it is in scope; the rest of the cleanup still
    // happens, and recovery's note becomes the run's single notice.
    const Undeletable held(work / "backup" / "1");
    const UpdateResult result = Update();
    EXPECT_EQ(result.Outcome, UpdateOutcome::UpToDate);
    ASSERT_EQ(result.Notices.size(), 1u);
    EXPECT_TRUE(result.Notices[0].starts_with("cannot clear the launcher's staging folder "))
        << result.Notices[0];
    EXPECT_NE(result.Notices[0].find("backup"), std::string::npos) << result.Notices[0];
    EXPECT_TRUE(result.Notices[0].ends_with(" (cleared at a later start)")) << result.Notices[0];
    EXPECT_FALSE(fs::exists(work / "committed"));
    EXPECT_FALSE(fs::exists(work / "staged" / "part-4"));
    EXPECT_TRUE(Holds(one));
  }
  // Once the hold is gone, the next start clears the backup without any notice.
  const UpdateResult later = Update();
  EXPECT_EQ(later.Outcome, UpdateOutcome::UpToDate);
  EXPECT_EQ(later.Notices, Strings{});
  EXPECT_FALSE(fs::exists(work / "backup"));
}

// A library planted under a removal leftover's name where it cannot be removed is judged as any
// unknown file: in "system", where the game loads from, it cannot be moved aside either, so the
// run fails and the game does not start beside it. A leftover that can be removed just goes.
TEST_F(UpdateRunTest, AnUnremovableLeftoverIsJudgedAsAnyUnknownFile) {
  const auto one = ReleaseOne();
  Publish(one);
  Update();
  // Both paths sit in leftover-shaped folders under "system"; the planted one is held undeletable,
  // while the second one can be removed and must simply go.
  const std::string planted = "system/.kova-deleted-0123456789abcdef/payload.dll";
  Write(planted, "planted");
  Write("system/.kova-deleted-00000000000004d2/old.dll", "an old file");
  try {
    const Undeletable held(Client() / PathFromUtf8(planted));
    Update();
    FAIL() << "the run went on beside " << planted;
  } catch (const UpdateFailedException& e) {
    // Because the planted library can be neither removed nor quarantined, the run fails with this
    // exact sentence, and the file stays.
    EXPECT_EQ(e.Message(), planted +
                               ": an unknown file in the game folder could not be moved to "
                               "quarantine; the game will not start beside it");
  }
  EXPECT_EQ(Read(planted), "planted");
  EXPECT_FALSE(fs::exists(Client() / "system" / ".kova-deleted-00000000000004d2"));
}

TEST_F(UpdateRunTest, TheStateFolderMayNotLieInsideTheClientFolder) {
  // The state folder is rejected when it is the client folder itself, when it lies below it, and
  // when it lies below it under a path that differs only in letter case.
  for (const std::string state : {"", "/state", "/STATE/x"}) {
    auto options = Options();
    options.StateFolder = Utf8Of(Client()) + state;
    if (state == "/STATE/x") options.ClientFolder = Utf8Of(Client()) + "/state";
    try {
      Updater updater(options);
      FAIL() << state;
    } catch (const ArgumentException& e) {
      EXPECT_EQ(e.Message(), "the state folder must not be inside the client folder");
    }
  }
}

// The static head check needs no Updater, writes no state folder, and tells an unreachable host
// apart from a head that was served but refused.
TEST_F(UpdateRunTest, TheHeadCheckWritesNoStateAndTellsUnreachableFromRefused) {
  const auto one = ReleaseOne();
  Publish(one);
  const HeadCheck good = Updater::CheckHeadAsync(Options(), {});
  ASSERT_TRUE(good.Head());
  EXPECT_FALSE(good.Problem());

  const HeadCheck down = Updater::CheckHeadAsync(OfflineOptions(), {});
  EXPECT_FALSE(down.Head());
  EXPECT_TRUE(down.Unreachable());
  ASSERT_TRUE(down.Problem());

  testkit::HostTree tree;
  // A junk signature makes the served head refused, so Unreachable stays false.
  tree.Override("head.sig", "junk");
  testkit::ServeTree(Server(), tree);
  const HeadCheck refused = Updater::CheckHeadAsync(Options(), {});
  EXPECT_FALSE(refused.Head());
  EXPECT_FALSE(refused.Unreachable());
  EXPECT_FALSE(fs::exists(StateFolder()));
}

}  // namespace
}  // namespace kova::updater
