/*
 * Tests SelfUpdateState on a fresh temporary folder per test, planting raw bytes with Put where a
 * case needs a file the class would not write itself. Cases cover the floors and the version check
 * built on them, the quarantine log, start markers, the staged pointer record, staged cleanup, the
 * trial journal and the lock.
 */
#include "updater/state/self_update_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "testkit/updater/digest_test_support.h"
#include "testkit/updater/test_folder.h"
#include "updater/documents/updater_errors.h"
#include "updater/state/file_util.h"

namespace kova::updater {
namespace {

// dir_ is declared before state_, so it is constructed first and its path exists when state_
// builds its folder from it.
class SelfUpdateStateTest : public ::testing::Test {
 protected:
  // Writes through FileUtil, not the class, so tests can plant exact bytes, malformed ones
  // included.
  void Put(std::string_view name, std::string_view bytes) {
    FileUtil::WriteAtomic(state_.Folder() / name, bytes);
  }
  TestFolder dir_;
  SelfUpdateState state_{dir_.path() / "state"};
};

TEST_F(SelfUpdateStateTest, FloorsFromNumberLines) {
  EXPECT_EQ(state_.Folder(), dir_.path() / "state" / "self-update");
  // With no floor files the floor is the running version; a started floor of 42 then gives 41,
  // which beats 40, and a quarantine floor of 45 beats both.
  EXPECT_EQ(state_.Floor(40), 40);
  Put("started-floor", "0042\n");
  EXPECT_EQ(state_.LoadStartedFloor(), 42);
  EXPECT_EQ(state_.Floor(40), 41);
  Put("quarantine-floor", " 45\r\n");
  EXPECT_EQ(state_.Floor(40), 45);
  // A sign, an inner blank, a number too large or a non-digit all load as 0 instead of throwing.
  for (const char* zero : {"-45\n", "4 5\n", "9007199254740992\n", "x\n"}) {
    Put("quarantine-floor", zero);
    EXPECT_EQ(state_.LoadQuarantineFloor(), 0) << zero;
  }
  // 62 blanks, the digit and LF make exactly 64 bytes and are read; one more blank makes 65 bytes,
  // and Floor throws through the quarantine floor.
  Put("quarantine-floor", std::string(62, ' ') + "7\n");
  EXPECT_EQ(state_.LoadQuarantineFloor(), 7);
  Put("quarantine-floor", std::string(63, ' ') + "7\n");
  try {
    state_.Floor(1);
    FAIL() << "no refusal";
  } catch (const RefusedException& e) {
    EXPECT_EQ(e.Message(), "quarantine-floor: larger than 64 bytes");
  }
}

TEST_F(SelfUpdateStateTest, CheckVersionNamesTheQuarantineWhenItAloneDecided) {
  Put("started-floor", "41\n");
  Put("quarantine-floor", "45\n");
  // A started floor of 41 only reaches 40, the running version, so the quarantine floor 45 alone
  // sets the floor and the message names it.
  try {
    state_.CheckVersion(40, 45);
    FAIL() << "no refusal";
  } catch (const RefusedException& e) {
    EXPECT_EQ(e.Message(),
              "launcher pointer: version 45 is at or below a launcher version that failed to "
              "start here (45, quarantined)");
    EXPECT_TRUE(e.Inner());
  }
  try {
    state_.CheckVersion(45, 45);
    FAIL() << "no refusal";
  } catch (const RefusedException& e) {
    EXPECT_EQ(e.Message(),
              "launcher pointer: version 45 is not newer than the last signed release 45 "
              "(rollback or replay)");
  }
  // 46 lies one above the floor of 45; 1046 lies 1001 above it, past the limit of 1000.
  state_.CheckVersion(40, 46);
  EXPECT_THROW(state_.CheckVersion(40, 1046), RefusedException);
}

TEST_F(SelfUpdateStateTest, QuarantineRaisesItsFloorAndAppendsCleanLines) {
  state_.Quarantine(42, kShaA, "crashed\nat start \xC3\xA9");
  // The second call leaves the floor at 42; the line break and the accented letter become blanks,
  // and 1000 characters are cut to 300.
  state_.Quarantine(7, kShaB, std::string(1000, 'r'));
  EXPECT_EQ(state_.LoadQuarantineFloor(), 42);
  const std::vector<std::string> log = state_.QuarantineLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "42 " + kShaA + " crashed at start  ");
  EXPECT_EQ(log[1], "7 " + kShaB + " " + std::string(300, 'r'));
  EXPECT_TRUE(state_.IsQuarantined(42));
  // 4 and 7 both lie below the floor of 42, yet only 7 counts, so IsQuarantined does not go by the
  // floor.
  EXPECT_FALSE(state_.IsQuarantined(4));
  EXPECT_TRUE(state_.IsQuarantined(7));
}

TEST_F(SelfUpdateStateTest, StartMarkersRaiseTheStartedFloor) {
  EXPECT_FALSE(state_.HasMarker(12));
  state_.WriteMarker(12);
  // Writing 9 after 12 leaves the started floor at 12; a lower marker does not lower it.
  state_.WriteMarker(9);
  EXPECT_TRUE(state_.HasMarker(12));
  EXPECT_TRUE(state_.HasMarker(9));
  EXPECT_EQ(files::ReadFileCapped(state_.Folder() / "started" / "12", 64), "12\n");
  EXPECT_EQ(state_.LoadStartedFloor(), 12);
}

TEST_F(SelfUpdateStateTest, StagedPointerRecord) {
  EXPECT_EQ(state_.ReadStagedPointer(), std::nullopt);
  state_.SaveStagedPointer("{\"pointer\":1}", "SIG");
  const auto staged = state_.ReadStagedPointer();
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->body, "{\"pointer\":1}");
  EXPECT_EQ(staged->signature, "SIG");

  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::string header = "kova-staged-launcher 1\n";
  // Layout: header, a decimal length line, that many signature bytes, then the body. A sign or
  // blank before the length, length 0, too few bytes, no LF after the length, the lengths 65537 or
  // 99999999999, or header version 2 are refused.
  const Case cases[] = {
      {header + "3\nSIG", true},
      {header + "+3\nSIG{}", false},
      {header + " 3\nSIG{}", false},
      {header + "0\n{}", false},
      {header + "4\nSIG", false},
      {header + "3", false},
      {header + "65537\n" + std::string(65537, 's'), false},
      {header + "99999999999\nSIG", false},
      {"kova-staged-launcher 2\n3\nSIG", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SelfUpdateState::ParseStagedPointer(c.bytes).has_value(), c.valid)
        << c.bytes.substr(0, 40);
  }
  EXPECT_EQ(SelfUpdateState::ParseStagedPointer(header + "3\nSIG")->body, "");

  const auto record = state_.StagedDirectory() / "pointer.record";
  // kOpenExisting relies on the record saved above; truncating to the cap plus one grows it past
  // the cap, and ReadStagedPointer then answers none instead of throwing.
  files::File big =
      files::File::Open(record, files::Access::kWrite, files::Disposition::kOpenExisting);
  big.Truncate(SelfUpdateState::kPointerRecordCap + 1);
  big.Close();
  EXPECT_EQ(state_.ReadStagedPointer(), std::nullopt);
}

TEST_F(SelfUpdateStateTest, ClearStagedDeletesFilesButNotFolders) {
  const auto exe = state_.StagedExePath(3, kShaA);
  EXPECT_EQ(exe.filename(), "3-" + kShaA + ".exe");
  FileUtil::WriteAtomic(exe, "MZ");
  FileUtil::WriteAtomic(exe.string() + ".partial", "M");
  FileUtil::WriteAtomic(state_.StagedDirectory() / "sub" / "kept", "k");
  state_.SaveStagedPointer("{}", "SIG");
  state_.ClearStaged();
  // The executable, its ".partial" file and the pointer record go, leaving only the folder "sub"
  // with its file.
  EXPECT_EQ(files::ListDirectory(state_.StagedDirectory()).size(), 1u);
  EXPECT_TRUE(files::Exists(state_.StagedDirectory() / "sub" / "kept"));
  EXPECT_THROW(state_.StagedExePath(3, "../../evil"), ArgumentException);
}

TEST_F(SelfUpdateStateTest, TrialJournalRoundTripsAndDamageIsDetected) {
  EXPECT_EQ(state_.LoadTrial(), std::nullopt);
  EXPECT_FALSE(state_.TrialIsDamaged());
  const SelfUpdateTrial trial{46, kShaA, kShaB, 1700000000, TrialPhase::Swapping, 0};
  state_.SaveTrial(trial);
  EXPECT_EQ(files::ReadFileCapped(state_.Folder() / "trial", 1024),
            "kova-launcher-trial 1\n46\n" + kShaA + "\n" + kShaB + "\nswapping\n0\n1700000000\n");
  EXPECT_EQ(state_.LoadTrial(), trial);
  const SelfUpdateTrial started = trial.With(TrialPhase::Started, 2);
  state_.SaveTrial(started);
  EXPECT_EQ(state_.LoadTrial(), started);

  const std::string good = started.Format();
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each text breaks one rule: line ends, blanks, line count, a version that is 0, signed or past
  // int64, hash case or length, the phase's spelling, a start count past int32 or negative,
  // exponent form, the header version.
  const std::string damaged[] = {
      replace("\n", "\r\n"),
      replace("\n46\n", "\n46 \n"),
      good + "extra\n",
      good + "\n",
      good.substr(0, good.size() - 1),
      replace("\n46\n", "\n0\n"),
      replace("\n46\n", "\n+46\n"),
      replace("\n46\n", "\n9223372036854775808\n"),
      replace(kShaA, std::string(64, 'A')),
      replace(kShaB, kShaB.substr(1)),
      replace("started", "Started"),
      replace("\n2\n", "\n2147483648\n"),
      replace("\n2\n", "\n-1\n"),
      replace("1700000000", "17e8"),
      replace("kova-launcher-trial 1", "kova-launcher-trial 2"),
  };
  for (const std::string& text : damaged) {
    EXPECT_EQ(SelfUpdateTrial::Parse(text), std::nullopt) << text;
  }
  EXPECT_TRUE(SelfUpdateTrial::Parse(replace("\n2\n", "\n2147483647\n")));
  Put("trial", damaged[0]);
  EXPECT_TRUE(state_.TrialIsDamaged());
  // 1025 bytes exceed kTrialCap of 1024, so LoadTrial answers none.
  Put("trial", std::string(1025, 'x'));
  EXPECT_EQ(state_.LoadTrial(), std::nullopt);
  state_.ClearTrial();
  EXPECT_FALSE(state_.TrialIsDamaged());
}

TEST_F(SelfUpdateStateTest, OneLockHolderAtATime) {
  auto first = state_.TryLock();
  ASSERT_TRUE(first);
  // A second object on the same folder is refused while the first holds the lock, so the lock
  // lives in the file, not in the object.
  EXPECT_FALSE(SelfUpdateState(dir_.path() / "state").TryLock());
  first.reset();
  EXPECT_TRUE(state_.TryLock());
}

}  // namespace
}  // namespace kova::updater
