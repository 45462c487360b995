/*
 * Tests of Updater::PreInstallAsync against releases served from a test host tree. The fixture
 * installs a release through a full update run, serves manifests and chunks, counts server
 * requests by path prefix and reads the stage through NextStage. The cases cover heads ignored
 * before any fetch, a first staging and its repeat, dropping a stage that is no longer ahead, a
 * refused chunk that keeps earlier finished files, the stage lock, and an update run that adopts
 * the stage without downloading.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "testkit/updater/update_run_test_support.h"
#include "updater/client/updater.h"
#include "updater/documents/head.h"
#include "updater/documents/updater_errors.h"
#include "updater/state/next_stage.h"

namespace kova::updater {
namespace {

namespace fs = std::filesystem;
using testkit::BuiltRelease;
using testkit::FileSpec;

const std::string kSeveralChunks(20000, 'b');  // several chunks

BuiltRelease PreInstallRelease(std::int64_t version, std::vector<FileSpec> files,
                               std::optional<std::string> stream = std::nullopt) {
  testkit::ManifestSpec spec;
  spec.version = version;
  spec.files = std::move(files);
  spec.stream = std::move(stream);
  return testkit::BuildRelease(spec);
}

// The release is built once, on first use, and shared by every test in the process.
const BuiltRelease& First() {
  static const BuiltRelease release =
      PreInstallRelease(1, {{"system/l2.exe", "MZ one"}, {"system/a.dll", "shared bytes"}});
  return release;
}
// Adds two files and keeps one of the first release's contents under a new name.
const BuiltRelease& Second() {
  // a.dll and b.dll both hold content release 1 already installed, and Option.ini is player tier.
  // That leaves l2.exe and big.unr as the only files to stage.
  static const BuiltRelease release =
      PreInstallRelease(2, {{"system/l2.exe", "MZ two"},
                            {"system/a.dll", "shared bytes"},
                            {"system/b.dll", "shared bytes"},
                            {"maps/big.unr", kSeveralChunks, "art"},
                            {"system/Option.ini", "[Video]\n", "player"}});
  return release;
}

testkit::ReleaseRefSpec RefOf(const BuiltRelease& release) { return release.Ref(); }

// The head names `current` as its manifest. `next` is optional, so the no-next-release case can be
// built.
Head HeadNaming(const BuiltRelease& current, std::optional<testkit::ReleaseRefSpec> next,
                std::optional<std::string> stream = std::nullopt, bool kill = false) {
  testkit::HeadSpec spec;
  spec.format = 2;
  spec.manifest = current.Ref();
  spec.next = std::move(next);
  spec.stream = std::move(stream);
  spec.kill = kill;
  return KovaHead::Parse(testkit::BuildHead(spec));
}

class PreInstallTest : public ::testing::Test {
 protected:
  // ASSERT inside this void helper returns only from the helper, not from the calling test.
  void Install(const BuiltRelease& release) {
    fx_.Publish(release);
    ASSERT_EQ(fx_.Update().Outcome, UpdateOutcome::Updated);
  }
  // Serves the manifests and chunks of the releases, bent by `edit`.
  void Serve(const std::vector<const BuiltRelease*>& releases,
             const std::function<void(testkit::HostTree&)>& edit = {}) {
    testkit::HostTree tree;
    for (const auto* r : releases) tree.AddRelease(*r);
    if (edit) edit(tree);
    testkit::ServeTree(fx_.Server(), tree);
  }
  // Each call builds a fresh Updater from the fixture's options, with only the parallelism
  // changed, and passes a default cancel token.
  PreInstallResult PreInstall(const Head& head, int parallelism = 4) {
    UpdaterOptions options = fx_.Options();
    options.Parallelism = parallelism;
    Updater updater(std::move(options));
    updater.SetExecutablePath(std::nullopt);
    return updater.PreInstallAsync(head, {});
  }
  // Tests compare counts taken before and after, because installs and earlier pre-installs also
  // leave requests in the server's record.
  int Requests(std::string_view prefix) {
    const auto all = fx_.Server().Requests();
    return static_cast<int>(std::count_if(
        all.begin(), all.end(), [&](const auto& r) { return r.target.starts_with(prefix); }));
  }
  bool HasNote(std::string_view note) const {
    const auto notes = fx_.Notes();
    return std::find(notes.begin(), notes.end(), note) != notes.end();
  }
  NextStage Stage() { return NextStage(fx_.Client()); }
  std::optional<SignedRelease> Staged() {
    // The load problem text is discarded; callers test only whether a release came back.
    std::string problem;
    return Stage().Load(TestTrust().ReleaseKeys(), &problem);
  }

  UpdateRunFixture fx_;
};

TEST_F(PreInstallTest, IgnoredBeforeAnythingIsFetched) {
  Serve({&Second()});
  {
    const PreInstallResult result = PreInstall(HeadNaming(First(), RefOf(Second())));
    EXPECT_EQ(result.Outcome, PreInstallOutcome::Ignored);
    EXPECT_EQ(result.Reason, "no release is installed here yet");
    // With nothing installed, the pre-install returns before making any request at all.
    EXPECT_EQ(Requests("/"), 0);
  }
  Install(First());
  const int manifests_before = Requests("/manifests/");
  struct Case {
    const char* name;
    Head head;
    PreInstallOutcome outcome;
    std::string reason;
  };
  testkit::ReleaseRefSpec far = RefOf(Second());
  // Version 1002 is a step of 1001 from release 1, which the step check refuses. Its reason is
  // checked separately below, by prefix only.
  far.version = 1 + 1001;
  const std::vector<Case> cases = {
      {"kill switch", HeadNaming(First(), RefOf(Second()), std::nullopt, true),
       PreInstallOutcome::Ignored, "the head's kill switch is set"},
      {"another stream", HeadNaming(First(), RefOf(Second()), "eu"), PreInstallOutcome::Ignored,
       "the head is stream eu's, not the first stream's"},
      {"no next release", HeadNaming(First(), std::nullopt), PreInstallOutcome::NothingNamed,
       "the head names no next release"},
      {"a step over 1,000", HeadNaming(First(), far), PreInstallOutcome::Ignored, ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const PreInstallResult result = PreInstall(test.head);
    EXPECT_EQ(result.Outcome, test.outcome);
    if (!test.reason.empty()) {
      EXPECT_EQ(result.Reason, test.reason);
    }
  }
  // Version is set before the step check, so a refused step still reports 1002.
  const PreInstallResult step = PreInstall(HeadNaming(First(), far));
  EXPECT_TRUE(step.Reason.starts_with("next release: ")) << step.Reason;
  EXPECT_EQ(step.Version, 1002);

  // A release floor raised elsewhere (another client folder of this user) to the next version.
  LocalState(LocalState::ClientStateDirOf(fx_.StateFolder(), fx_.Client()), fx_.StateFolder(),
             std::nullopt)
      .RaiseReleaseFloor(2);
  const PreInstallResult at_floor = PreInstall(HeadNaming(First(), RefOf(Second())));
  EXPECT_EQ(at_floor.Outcome, PreInstallOutcome::Ignored);
  EXPECT_EQ(at_floor.Reason,
            "next release 2 is not newer than the installed release and the release floor (2)");
  // None of the ignored cases fetched a manifest or created a stage.
  EXPECT_EQ(Requests("/manifests/"), manifests_before);
  EXPECT_FALSE(Stage().Exists());
}

TEST_F(PreInstallTest, StagesTheNewFilesThenFindsThemStagedWhole) {
  Install(First());
  Serve({&Second()});
  const int chunks_before = Requests("/chunks/");

  const PreInstallResult result = PreInstall(HeadNaming(First(), RefOf(Second())));

  EXPECT_EQ(result.Outcome, PreInstallOutcome::Staged);
  EXPECT_EQ(result.Reason, "release 2 is staged whole");
  EXPECT_EQ(result.Version, 2);
  // The new l2.exe and the big map; "shared bytes" is installed already and Option.ini is the
  // player's.
  EXPECT_EQ(result.FilesStaged, 2);
  EXPECT_GT(result.FetchedChunks, 0);
  // Each fetched chunk is one request to the hosts, so the two counts must agree.
  EXPECT_EQ(Requests("/chunks/") - chunks_before, result.FetchedChunks);
  EXPECT_TRUE(HasNote("pre-install: staging release 2"));
  const auto staged = Staged();
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->sha256, Second().sha256);
  const Manifest manifest = ParsedManifest(Second());
  for (const FileEntry& f : manifest.Files()) {
    const bool expected = f.path == "system/l2.exe" || f.path == "maps/big.unr";
    EXPECT_EQ(Stage().Has(f.sha256, f.size), expected) << f.path;
  }
  EXPECT_EQ(fx_.Read("system/l2.exe"), "MZ one");  // the client's own files are untouched
  EXPECT_EQ(fx_.Read("system/Option.ini"), "<missing>");

  const int manifests_before = Requests("/manifests/");
  // The second run reuses the stage without fetching the manifest again, finds nothing left to
  // stage, and answers AlreadyStaged.
  const PreInstallResult again = PreInstall(HeadNaming(First(), RefOf(Second())));
  EXPECT_EQ(again.Outcome, PreInstallOutcome::AlreadyStaged);
  EXPECT_EQ(again.Reason, "release 2 is staged whole");
  EXPECT_EQ(Requests("/manifests/"), manifests_before);
}

TEST_F(PreInstallTest, NextReleaseWithNothingNewIsStagedWhole) {
  Install(First());
  // Both contents are already installed, only under new names, so nothing is staged and no chunk
  // is requested.
  const BuiltRelease renamed =
      PreInstallRelease(2, {{"system/l2.exe", "MZ one"}, {"system/c.dll", "shared bytes"}});
  Serve({&renamed});
  const int chunks_before = Requests("/chunks/");
  const PreInstallResult result = PreInstall(HeadNaming(First(), RefOf(renamed)));
  EXPECT_EQ(result.Outcome, PreInstallOutcome::AlreadyStaged);
  EXPECT_EQ(result.FilesStaged, 0);
  EXPECT_EQ(Requests("/chunks/"), chunks_before);
}

TEST_F(PreInstallTest, StageThatIsNoLongerAheadOrNamedIsDropped) {
  Install(First());
  Serve({&Second()});
  ASSERT_EQ(PreInstall(HeadNaming(First(), RefOf(Second()))).Outcome, PreInstallOutcome::Staged);

  // The head stops naming a next release.
  EXPECT_EQ(PreInstall(HeadNaming(First(), std::nullopt)).Outcome, PreInstallOutcome::NothingNamed);
  EXPECT_FALSE(Stage().Exists());
  EXPECT_TRUE(HasNote("pre-install: the stage was removed: the head names no next release"));

  // A stage holding the installed release's own version.
  const BuiltRelease third = PreInstallRelease(3, {{"system/l2.exe", "MZ three"}});
  // The stage is rebuilt so that the update run below can adopt release 2.
  ASSERT_EQ(PreInstall(HeadNaming(First(), RefOf(Second()))).Outcome, PreInstallOutcome::Staged);
  fx_.Publish(Second(), 1);
  ASSERT_EQ(fx_.Update().Outcome, UpdateOutcome::Updated);
  // The run adopted the stage and removed it; stage release 2 again under release 2's install.
  Stage().Replace(
      SignedRelease::Verify(Second().manifest, Second().signature, TestTrust().ReleaseKeys()));
  Serve({&third});
  const PreInstallResult result = PreInstall(HeadNaming(Second(), RefOf(third)));
  EXPECT_EQ(result.Outcome, PreInstallOutcome::Staged);
  EXPECT_TRUE(HasNote(
      "pre-install: the stage was removed: release 2 is not newer than the installed release "
      "and the release floor"));
  EXPECT_TRUE(HasNote("pre-install: staging release 3"));
}

TEST_F(PreInstallTest, ChunkRefusedEverywhereKeepsTheFilesFinishedBefore) {
  Install(First());
  const Manifest manifest = ParsedManifest(Second());
  const FileEntry& exe = EntryOf(manifest, "system/l2.exe");
  const FileEntry& map = EntryOf(manifest, "maps/big.unr");
  // Files are staged in SHA-256 order; the later one is the one whose chunk is bad.
  const FileEntry& good = exe.sha256 < map.sha256 ? exe : map;
  const FileEntry& bad = exe.sha256 < map.sha256 ? map : exe;
  Serve({&Second()},
        [&](testkit::HostTree& tree) { tree.Override("chunks/" + bad.chunks.back(), "junk"); });

  const PreInstallResult result = PreInstall(HeadNaming(First(), RefOf(Second())), 1);

  EXPECT_EQ(result.Outcome, PreInstallOutcome::Refused);
  EXPECT_FALSE(result.Reason.empty());
  EXPECT_EQ(result.FilesStaged, 1);
  EXPECT_TRUE(Stage().Has(good.sha256, good.size));
  EXPECT_FALSE(Stage().Has(bad.sha256, bad.size));

  // Served right, the next pre-install stages only what is missing.
  Serve({&Second()});
  // Only the bad file is still missing, so exactly one file is staged this time.
  const PreInstallResult again = PreInstall(HeadNaming(First(), RefOf(Second())), 1);
  EXPECT_EQ(again.Outcome, PreInstallOutcome::Staged);
  EXPECT_EQ(again.FilesStaged, 1);
}

TEST_F(PreInstallTest, SecondPreInstallWhileTheStageIsLockedFails) {
  Install(First());
  // The test holds the stage lock itself, so PreInstallAsync must throw instead of returning an
  // outcome.
  auto held = Stage().TryLock();
  ASSERT_TRUE(held);
  try {
    PreInstall(HeadNaming(First(), RefOf(Second())));
    FAIL() << "no failure";
  } catch (const UpdateFailedException& e) {
    EXPECT_EQ(e.Message(), "another launcher is pre-installing into this client right now");
  }
}

TEST_F(PreInstallTest, UpdateRunAdoptsThePreInstalledReleaseWithoutDownloading) {
  Install(First());
  Serve({&Second()});
  ASSERT_EQ(PreInstall(HeadNaming(First(), RefOf(Second()))).Outcome, PreInstallOutcome::Staged);

  // From now on no chunk can be had from the hosts.
  fx_.Publish(Second(), 1);
  testkit::HostTree broken;
  broken.AddRelease(Second());
  // Every chunk of release 2 now serves junk, so the update can only succeed by adopting staged
  // files.
  for (const auto& [id, chunk] : Second().chunks) broken.Override("chunks/" + id, "junk");
  testkit::ServeTree(fx_.Server(), broken);
  const int chunks_before = Requests("/chunks/");
  fx_.Write("system/Option.ini", "[Video]\n");  // the player's own, so nothing is left to fetch

  const UpdateResult result = fx_.Update();

  EXPECT_EQ(result.Outcome, UpdateOutcome::Updated);
  // The two adopted files are the two the pre-install staged, l2.exe and big.unr.
  EXPECT_EQ(result.Adopted, 2);
  EXPECT_EQ(result.FetchedChunks, 0);
  EXPECT_EQ(Requests("/chunks/"), chunks_before);
  EXPECT_TRUE(fx_.Holds(Second()));
  EXPECT_FALSE(Stage().Exists());
}

}  // namespace
}  // namespace kova::updater
