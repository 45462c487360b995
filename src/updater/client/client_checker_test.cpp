/*
 * Tests ClientChecker's check of listed files and its scan for unlisted ones against a temporary
 * client folder and manifests built by the release builder. The fixture's Check uses a random
 * source that always answers 0, so spot checks take candidates in list order. It keeps the art map
 * between calls, so one check can trust what an earlier one recorded.
 */
#include "updater/client/client_checker.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/crypto/crypto.h"
#include "testkit/release/release_builder.h"
#include "testkit/updater/test_folder.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

namespace fs = std::filesystem;

// Builds a release from the given file specs and parses its manifest.
Manifest Build(std::vector<testkit::FileSpec> files) {
  testkit::ManifestSpec spec;
  spec.files = std::move(files);
  return KovaManifest::Parse(testkit::BuildRelease(spec).manifest);
}

std::vector<std::string> Texts(const CheckReport& report) {
  std::vector<std::string> out;
  for (const auto& p : report.problems) out.push_back(p.ToString());
  return out;
}

class ClientCheckerTest : public ::testing::Test {
 protected:
  // Each call makes a fresh checker but reuses art_ and progress_, so records and hooks carry
  // over.
  CheckReport Check(const Manifest& m, CheckMode mode = CheckMode::Simple, int spot_checks = 3,
                    int parallelism = 2) {
    ClientChecker checker(folder_.path(), parallelism);
    return checker.Check(m, mode, art_, spot_checks, [](std::int64_t) { return 0; },
                         CancelToken::None(), progress_);
  }
  TestFolder folder_;
  ArtMap art_;
  ClientChecker::ProgressFn progress_;
};

// Each listed file meets one case. a.dat has the wrong size, b.dat is a folder and c.dat is
// absent. d.dat keeps its size but not its content, and ok.dat is correct. The three player files
// are absent, a folder, or of another size.
TEST_F(ClientCheckerTest, ReportsOneProblemPerListedFile) {
  const Manifest m = Build({{"system/a.dat", "0123456789"},
                            {"system/b.dat", "bbbb"},
                            {"system/c.dat", "cccc"},
                            {"system/d.dat", "dddd"},
                            {"system/ok.dat", "fine"},
                            {"system/option.ini", "defaults", "player"},
                            {"system/s_info.ini", "defaults", "player"},
                            {"system/windowsinfo.ini", "defaults", "player"}});
  folder_.Touch("system/a.dat", "0123456789ab");
  folder_.MakeFolder("system/b.dat");
  folder_.Touch("system/d.dat", "dddD");
  folder_.Touch("system/ok.dat", "fine");
  folder_.MakeFolder("system/s_info.ini");  // a player path taken by a folder is the player's
  folder_.Touch("system/windowsinfo.ini", "the player's own, any size");
  // The same sorted list comes out with one worker or four.
  for (int parallelism : {1, 4}) {
    const CheckReport report = Check(m, CheckMode::Simple, 3, parallelism);
    EXPECT_EQ(Texts(report), (std::vector<std::string>{
                                 "system/a.dat: SizeMismatch (12 bytes, the manifest says 10)",
                                 "system/b.dat: NotARegularFile",
                                 "system/c.dat: Missing",
                                 "system/d.dat: HashMismatch",
                                 "system/option.ini: Missing",
                             }));
    // Only d.dat and ok.dat reach hashing, 4 bytes each.
    EXPECT_EQ(report.hashed, 2);
    EXPECT_EQ(report.hashed_bytes, 8);
  }
}

TEST_F(ClientCheckerTest, AFileThatGrowsWhileHashedIsAMismatch) {
  const Manifest m = Build({{"system/a.dat", "abc"}});
  const fs::path file = folder_.Touch("system/a.dat", "abc");
  std::vector<int> calls;
  progress_ = [&](int done, int total, std::int64_t, std::int64_t) {
    // done is 0 only on the opening progress call, which comes after the size test and before
    // hashing, so the read sees 3 plus 4 bytes.
    if (done == 0) std::ofstream(file, std::ios::app) << "more";  // after the size test
    calls.push_back(done * 10 + total);
  };
  const CheckReport report = Check(m);
  EXPECT_EQ(Texts(report), std::vector<std::string>{"system/a.dat: HashMismatch"});
  EXPECT_EQ(report.hashed_bytes, 7);
  // Each value is done*10+total: 1 is the opening call with 0 of 1 done, and 11 follows the one
  // file.
  EXPECT_EQ(calls, (std::vector<int>{1, 11}));
}

TEST_F(ClientCheckerTest, TrustedArtIsCaughtOnlyByASpotCheck) {
  std::string big(3 * 4096, 'a');
  const Manifest m = Build({{"maps/big.unr", big, "art"}});
  const fs::path file = folder_.Touch("maps/big.unr", big);
  // A whole second, so that putting the time back below is exact wherever the setter is coarse.
  const auto time =
      std::chrono::floor<std::chrono::seconds>(fs::last_write_time(file)) - std::chrono::hours(1);
  fs::last_write_time(file, time);

  // Full mode hashes art too, so nothing is trusted yet, and the good hash stores the record.
  CheckReport report = Check(m, CheckMode::Full);  // fills the art record
  EXPECT_TRUE(report.problems.empty());
  EXPECT_EQ(report.trusted, 0);
  EXPECT_EQ(report.spot_checked, 0);
  ASSERT_TRUE(art_.contains("maps/big.unr"));

  // Two chunks changed, size and time kept.
  big[0] = 'X';
  big[4096 * 2] = 'X';
  // The length is unchanged and the old write time is put back, so the record still matches in
  // Simple mode.
  std::ofstream(file, std::ios::binary) << big;
  fs::last_write_time(file, time);

  // With no spot checks, the changed file passes unseen.
  report = Check(m, CheckMode::Simple, 0);
  EXPECT_TRUE(report.problems.empty());
  EXPECT_EQ(report.trusted, 1);

  report = Check(m, CheckMode::Simple, 3);
  EXPECT_EQ(report.spot_checked, 3);
  // Chunk 0 fails first and is the only one reported, since later failures of the same path add no
  // problem.
  EXPECT_EQ(Texts(report), std::vector<std::string>{"maps/big.unr: SpotCheckFailed (chunk 0)"});
  EXPECT_FALSE(art_.contains("maps/big.unr"));
}

TEST_F(ClientCheckerTest, RefusesAManifestPathThatLeavesTheFolder) {
  ClientChecker checker(folder_.path(), 1);
  try {
    // Two parent steps from system/ lead one level above the client folder.
    checker.Resolve("system/../../x");
    FAIL() << "resolved";
  } catch (const RefusedException& e) {
    EXPECT_EQ(e.Message(), "system/../../x: resolves outside the client folder");
  }
}

TEST_F(ClientCheckerTest, ScanSkipsWhatBelongsAndRecordsWhatDoesNot) {
  const Manifest m = Build({{"system/l2.exe", "MZ"}, {"maps/a.unr", "map", "art"}});
  folder_.Touch("system/l2.exe", "MZ");
  // The listed test folds case, so this file counts as listed.
  folder_.Touch("MAPS/A.UNR", "map");  // listed, in another case
  // The updater's own folders, lock file and shared marker are passed over.
  folder_.Touch(".kova-update/journal.json", "{}");
  folder_.Touch(".kova-quarantine/quarantine.log", "");
  folder_.Touch(".kova-next/x", "");
  folder_.Touch(".kova-update.lock", "");
  folder_.Touch(".kova-shared", "");
  folder_.Touch("system/Thumbs.db", "junk");
  // option.ini is a player file and shot.bmp has no executable name, so neither is reported, while
  // hook.dll in the same player area is.
  folder_.Touch("system/option.ini", "player file");
  folder_.Touch("screenshot/shot.bmp", "player area");
  folder_.Touch("screenshot/hook.dll", "code in a player area");
  folder_.Touch("system/extra.dll", "foreign");
  folder_.Touch("readme.txt", "stray");
  // Recorded because its name breaks the manifest's path rules.
  folder_.Touch("mods/bad name .dat", "not a release name");
  CheckReport report;
  ClientChecker checker(folder_.path(), 1);
  checker.ScanUnlisted(m, report, CancelToken::None());
  EXPECT_EQ(report.unlisted, (std::vector<std::string>{"mods/bad name .dat", "readme.txt",
                                                       "screenshot/hook.dll", "system/extra.dll"}));
  EXPECT_EQ(report.full_paths.at("system/extra.dll"), folder_.path() / "system" / "extra.dll");

  CheckReport shared;
  // Only system and maps are walked, so readme.txt and the other top folders drop out.
  checker.shared_tops = [](std::string_view top) { return top == "system" || top == "maps"; };
  checker.ScanUnlisted(m, shared, CancelToken::None());
  EXPECT_EQ(shared.unlisted, std::vector<std::string>{"system/extra.dll"});
}

// What an earlier removal moved out to delete and could not (".kova-deleted-" and a file index)
// is removed by the check and then not reported. One that cannot be removed (its folder may not
// be changed, or on Windows its file is held open) may be anyone's plant: it is an entry like any
// other, and what it holds is reported. A name that only looks alike is reported as any stray
// file.
TEST_F(ClientCheckerTest, LeftoversAreRemovedAndWhatCannotBeRemovedIsReported) {
  const Manifest m = Build({{"system/l2.exe", "MZ"}});
  folder_.Touch("system/l2.exe", "MZ");
  // A leftover file at the top, which the check removes.
  folder_.Touch(".kova-deleted-00000000000004d2", "an old file");
  // A leftover folder, matched whatever its case and removed with what it holds.
  folder_.Touch("system/.KOVA-DELETED-FEDCBA9876543210/inner.dll", "an old folder");
  folder_.Touch("system/.kova-deleted-12", "a stray file");
  const fs::path planted =
      folder_.Touch("system/.kova-deleted-0123456789abcdef/payload.dll", "planted");
  CheckReport report;
  {
    // Undeletable keeps the planted folder from being removed while the check runs, so its content
    // is reported.
    const Undeletable held(planted);
    report = Check(m, CheckMode::Full);
  }
  EXPECT_EQ(report.unlisted,
            (std::vector<std::string>{"system/.kova-deleted-0123456789abcdef/payload.dll",
                                      "system/.kova-deleted-12"}));
  EXPECT_EQ(report.full_paths["system/.kova-deleted-0123456789abcdef/payload.dll"], planted);
  EXPECT_TRUE(fs::exists(planted));
  EXPECT_FALSE(fs::exists(folder_.path() / ".kova-deleted-00000000000004d2"));
  EXPECT_FALSE(fs::exists(folder_.path() / "system" / ".KOVA-DELETED-FEDCBA9876543210"));
}

}  // namespace
}  // namespace kova::updater
