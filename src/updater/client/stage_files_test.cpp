/*
 * Exercises StageAll and StageFile against releases built by the test kit and served from memory.
 * Each test builds a manifest, serves its chunks from a MemoryContent host (one test adds a local
 * zip pack), stages into its own folder, then checks the ready copies, the sources' counters and
 * the progress reports. Folder names files as Transaction does, so Ready finds a staged copy from
 * the manifest entry alone.
 */
#include "updater/client/stage_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testkit/release/zip_pack.h"
#include "testkit/updater/chunk_test_support.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

using testkit::BuildRelease;
using testkit::ManifestSpec;
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class StageFilesTest : public ::testing::Test {
 protected:
  // Parses the built release into target_, which every other helper reads, so each test calls this
  // first.
  void Build(std::vector<testkit::FileSpec> files) {
    ManifestSpec spec;
    spec.files = std::move(files);
    release_ = BuildRelease(spec);
    target_.emplace(ParsedManifest(release_));
  }
  // The lambdas capture the path by value; a reference to the local `staged` would dangle once
  // Folder returns.
  StagingFolder Folder() const {
    const fs::path staged = staging_.path();
    return {[staged](std::string_view sha) { return staged / (std::string(sha) + ".ok"); },
            [staged](int n) { return staged / ("part-" + std::to_string(n)); }};
  }
  // Progress reports are pushed under a mutex because files are staged in parallel and reports can
  // come from several threads.
  std::vector<UpdateProgress> Stage(ChunkSources& sources, const ShaSet& adopted = {}) {
    UpdaterOptions options("c", "s", TestTrust(), {}, {});
    std::vector<UpdateProgress> reports;
    std::mutex mu;
    options.Progress = [&](const UpdateProgress& p) {
      std::lock_guard lock(mu);
      reports.push_back(p);
    };
    Reporter reporter(options);
    StageAll(Folder(), target_->Files(), sources, adopted, reporter, {});
    return reports;
  }
  // The tests expect Window().Available() to be back at `parallelism` (4 by default) once staging
  // ends.
  std::unique_ptr<ChunkSources> Sources(MemoryContent& content, int parallelism = 4,
                                        std::optional<ClientPack> pack = std::nullopt) {
    return std::make_unique<ChunkSources>(ChunkSources::CacheGet{}, ClientPaths(client_.path()),
                                          *target_, nullptr, content.Fetcher(), parallelism,
                                          std::move(pack));
  }
  // Files with equal content share one SHA-256 and so one ready copy.
  fs::path Ready(const std::string& path) const {
    return staging_.path() / (EntryOf(*target_, path).sha256 + ".ok");
  }

  TestFolder client_;
  TestFolder staging_;
  testkit::BuiltRelease release_;
  std::optional<Manifest> target_;
};

// 12292 bytes, staged as four chunks, which is what the pack test's PackHits counts.
const std::string kBig = Repeat('a', 4096) + Repeat('b', 4096) + Repeat('c', 4096) + "tail";

// a.dat and b.dat share kBig, so three contents are staged: kBig, empty and "small". Five fetches
// are kBig's four chunks plus one for "small". The reports are one at Done 0 and then one per
// content up to 3 of 3, with BytesTotal 12292 + 5 = 12297.
TEST_F(StageFilesTest, StagesEachContentOnceAndReportsWithoutGoingBack) {
  Build({{"system/a.dat", kBig},
         {"system/b.dat", kBig},
         {"system/empty.dat", ""},
         {"system/c.dat", "small"}});
  MemoryContent content({&release_});
  auto sources = Sources(content);
  const auto reports = Stage(*sources);

  EXPECT_EQ(ReadAll(Ready("system/a.dat")), kBig);
  EXPECT_EQ(ReadAll(Ready("system/empty.dat")), "");
  EXPECT_EQ(ReadAll(Ready("system/c.dat")), "small");
  EXPECT_EQ(sources->FetchedChunks(), 5);
  EXPECT_EQ(sources->Window().Available(), 4);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports.front().Done, 0);
  EXPECT_EQ(reports.back().Done, 3);
  EXPECT_EQ(reports.back().Total, 3);
  EXPECT_EQ(reports.back().BytesDone, reports.back().BytesTotal);
  EXPECT_EQ(reports.back().BytesTotal, static_cast<std::int64_t>(kBig.size() + 5));
  EXPECT_EQ(reports.back().FetchedBytes, sources->FetchedBytes());
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].Done, reports[i - 1].Done);
    EXPECT_GE(reports[i].FetchedBytes, reports[i - 1].FetchedBytes);
  }
}

// a.dat's copy verifies and b.dat's holds wrong bytes; c.dat is listed as adopted. AlreadyStaged
// counts a and c, and the one fetch is b's single chunk.
TEST_F(StageFilesTest, AReadyCopyIsReusedOnlyWhenItVerifies) {
  Build({{"system/a.dat", kBig}, {"system/b.dat", "bbbb"}, {"system/c.dat", "cccc"}});
  MemoryContent content({&release_});
  staging_.Touch(Ready("system/a.dat").filename().string(), kBig);
  staging_.Touch(Ready("system/b.dat").filename().string(), "BBBB");
  // Adopted from the pre-install stage: trusted, the adoption already checked it.
  staging_.Touch(Ready("system/c.dat").filename().string(), "cccc");
  auto sources = Sources(content);
  Stage(*sources, {EntryOf(*target_, "system/c.dat").sha256});

  EXPECT_EQ(sources->AlreadyStaged(), 2);
  EXPECT_EQ(sources->FetchedChunks(), 1);
  EXPECT_EQ(ReadAll(Ready("system/b.dat")), "bbbb");
}

// The fetch of the first chunk fails; every window slot must still come back, and no ready copy
// may be left.
TEST_F(StageFilesTest, AFailedChunkDrainsTheRequestsInFlightAndReturnsEverySlot) {
  Build({{"system/a.dat", kBig}});
  auto files = MemoryContent::TreeOf({&release_});
  const std::string& first_chunk = EntryOf(*target_, "system/a.dat").chunks[0];
  files.erase("chunks/" + first_chunk);
  MemoryContent content(files);
  auto sources = Sources(content);
  try {
    Stage(*sources);
    FAIL() << "the first chunk is missing";
  } catch (const RefusedException& e) {
    EXPECT_NE(e.Message().find("chunks/" + first_chunk), std::string::npos) << e.Message();
  }
  EXPECT_EQ(sources->Window().Available(), 4);
  EXPECT_FALSE(fs::exists(Ready("system/a.dat")));
}

// With parallelism 1 the pack supplies a.dat's four chunks, so the host is asked once, for b.dat's
// only chunk.
TEST_F(StageFilesTest, APackServesTheFileWithoutAskingTheHosts) {
  Build({{"system/a.dat", kBig}, {"system/b.dat", "only on the host"}});
  MemoryContent content({&release_});
  const auto zip = client_.path() / "pack.zip";
  testkit::WriteZip(zip, {{"Telvora/system/a.dat", kBig}});
  std::string problem;
  auto pack = ClientPack::Open(zip, problem);
  ASSERT_TRUE(pack) << problem;
  auto sources = Sources(content, 1, std::move(pack));
  Stage(*sources);

  EXPECT_EQ(ReadAll(Ready("system/a.dat")), kBig);
  EXPECT_EQ(sources->PackHits(), 4);
  EXPECT_EQ(sources->FetchedChunks(), 1);
  EXPECT_EQ(content.Host().AskedCount(), 1u);
}

// The digest differs from the bytes' real one; the message must name the entry's path exactly.
TEST_F(StageFilesTest, BytesThatAssembleToAnotherFileAreRefused) {
  Build({{"system/a.dat", "right"}});
  MemoryContent content({&release_});
  auto sources = Sources(content);
  FileEntry lying = EntryOf(*target_, "system/a.dat");
  lying.sha256 = Repeat('0', 64);
  try {
    StageFile(lying, staging_.path() / "part-1", *sources, {});
    FAIL() << "the digest differs";
  } catch (const RefusedException& e) {
    EXPECT_EQ(e.Message(),
              "system/a.dat: the assembled file does not hash to the manifest's sha256");
  }
}

}  // namespace
}  // namespace kova::updater
