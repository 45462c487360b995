// The installed-release record and the pre-install stage's record, with real signed releases.
#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "testkit/release/refusal.h"
#include "testkit/release/release_builder.h"
#include "testkit/release/test_keys.h"
#include "testkit/updater/test_folder.h"
#include "updater/documents/manifest.h"
#include "updater/state/file_util.h"
#include "updater/state/local_state.h"
#include "updater/state/next_stage.h"

namespace kova::updater {
namespace {

// A key ring holding only the given test key.
KeyRing RingOf(const testkit::TestKey& key) {
  return KeyRing({KovaPublicKey::FromSpki(key.Spki())});
}

// Builds a release from spec and verifies it with the release key, so each test starts from a
// properly signed release.
SignedRelease Signed(const testkit::ManifestSpec& spec = {}) {
  const testkit::BuiltRelease built = testkit::BuildRelease(spec);
  return SignedRelease::Verify(built.manifest, built.signature,
                               RingOf(testkit::TestKey::Release()));
}

class InstalledReleaseTest : public ::testing::Test {
 protected:
  // The client folder sits under the state folder's clients folder, as ClientStateDirOf would
  // place it; the stream defaults to none.
  LocalState Make(std::optional<std::string> stream = std::nullopt) {
    return LocalState(dir_.path() / "state" / "clients" / "k", dir_.path() / "state",
                      std::move(stream));
  }
  TestFolder dir_;
  const KeyRing keys_ = RingOf(testkit::TestKey::Release());
};

TEST_F(InstalledReleaseTest, SaveWritesTheRecordAndRaisesFloorsAndPin) {
  LocalState state = Make();
  // A fresh state has no record: LoadInstalled gives none and the on-disk hash is empty.
  EXPECT_EQ(state.LoadInstalled(keys_, nullptr), std::nullopt);
  EXPECT_EQ(state.InstalledSha256OnDisk(), "");
  testkit::ManifestSpec spec;
  spec.version = 7;
  const SignedRelease release = Signed(spec);
  state.SaveInstalled(release);
  // Seeded with a value so the check below shows that LoadInstalled writes the record's stream,
  // here none.
  std::optional<std::string> record_stream = "unset";
  const auto loaded = state.LoadInstalled(keys_, &record_stream);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->bytes, release.bytes);
  EXPECT_EQ(record_stream, std::nullopt);
  EXPECT_EQ(state.InstalledSha256OnDisk(), release.sha256);
  // One save of version 7 raises the client floor, the machine floor and the pin for 7 to the
  // release's hash.
  EXPECT_EQ(state.LoadReleaseFloor(), 7);
  EXPECT_EQ(state.LoadMachineReleaseFloor(), 7);
  EXPECT_EQ(state.LoadReleasePin(7), release.sha256);
}

TEST_F(InstalledReleaseTest, DamagedRecordsAreRefused) {
  LocalState state = Make();
  const SignedRelease release = Signed();
  // A record cut off inside its signature is refused as malformed, before any verification.
  FileUtil::WriteAtomic(state.InstalledPath(), "kova-installed-release 1\n+5\nSIGNA");
  EXPECT_EQ(testkit::RefusalOf([&] { state.LoadInstalled(keys_, nullptr); }),
            "the installed release record is malformed");

  state.SaveInstalled(release);
  // A well-formed record read with a key ring lacking the release key fails verification instead.
  const std::string untrusted = testkit::RefusalOf(
      [&] { state.LoadInstalled(RingOf(testkit::TestKey::Untrusted()), nullptr); });
  EXPECT_TRUE(untrusted.starts_with("the installed release does not verify: ")) << untrusted;

  // A record of stream abc holding a manifest of the first stream.
  FileUtil::WriteAtomic(state.InstalledPath(),
                        InstalledRecord{"abc", release.signature, release.bytes}.Format());
  EXPECT_EQ(testkit::RefusalOf([&] { state.LoadInstalled(keys_, nullptr); }),
            "the installed release record names stream abc, but its release is the first "
            "stream's");
}

TEST_F(InstalledReleaseTest, StageRecordVerifiesOrTheStageIsDropped) {
  NextStage stage(dir_.path());
  std::string problem = "stale";
  // With no stage, Load gives none and clears the problem text left over from before.
  EXPECT_EQ(stage.Load(keys_, &problem), std::nullopt);
  EXPECT_EQ(problem, "");

  testkit::ManifestSpec spec;
  spec.files = {{"system/l2.exe", "MZ next"}, {"system/a.u", "package"}};
  const SignedRelease next = Signed(spec);
  stage.Replace(next);
  const auto loaded = stage.Load(keys_, &problem);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->sha256, next.sha256);
  EXPECT_EQ(problem, "");

  // A stage that fails verification is reported, and Load itself deletes it.
  EXPECT_EQ(stage.Load(RingOf(testkit::TestKey::Untrusted()), &problem), std::nullopt);
  EXPECT_TRUE(problem.starts_with("the pre-install stage was dropped: ")) << problem;
  EXPECT_FALSE(stage.Exists());

  stage.Replace(next);
  // With its signature file removed, the stage counts as having no record and is dropped as well.
  files::RemoveFile(stage.Folder() / "release.sig");
  EXPECT_EQ(stage.Load(keys_, &problem), std::nullopt);
  EXPECT_EQ(problem, "the pre-install stage was dropped: its record is missing");
  EXPECT_FALSE(stage.Exists());
}

// A stage folder that is a link is removed as a link: Load reports it, and the file in the link's
// target remains.
TEST_F(InstalledReleaseTest, LinkedStageIsRemovedByLoadWithItsTargetIntact) {
  const auto target = dir_.MakeFolder("elsewhere");
  dir_.Touch("elsewhere/release.json", "{}");
  const auto client = dir_.MakeFolder("client");
  NextStage stage(client);
  KOVA_FOLDER_LINK_OR_SKIP(target, stage.Folder());
  std::string problem;
  EXPECT_EQ(stage.Load(keys_, &problem), std::nullopt);
  EXPECT_EQ(problem,
            "the pre-install stage " + stage.Folder().string() + " is not a real folder; removed");
  EXPECT_FALSE(stage.Exists());
  EXPECT_TRUE(files::Exists(target / "release.json"));
}

}  // namespace
}  // namespace kova::updater
