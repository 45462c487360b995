/*
 * Runs the updater against a real nginx host that serves a release tree written into a test
 * folder: release 1 is installed, then release 2 is installed with a zip pack beside it that holds
 * the changed executable, and a third run finds the folder up to date. The test is skipped, with
 * nginx's reason, when no nginx server can be started. Heads and releases reach the host only as
 * files rewritten in its root between runs.
 */
#include <gtest/gtest.h>

#include "testkit/net/nginx_server.h"
#include "testkit/release/zip_pack.h"
#include "testkit/updater/update_run_test_support.h"

namespace kova::updater {
namespace {

using testkit::BuildRelease;
using testkit::BuiltRelease;

// Only the executable's content comes from the caller, so two releases built here differ in that
// one file and share the library and the art map.
BuiltRelease NginxRelease(std::int64_t version, const std::string& exe) {
  testkit::ManifestSpec spec;
  spec.version = version;
  spec.files = {{"system/l2.exe", exe},
                {"system/engine.dll", Repeat('e', 10000)},
                {"maps/a.unr", Repeat('m', 9000), "art"}};
  return BuildRelease(spec);
}

// Writes the host tree of a release and a head naming it into `folder`.
void PublishTo(const std::filesystem::path& folder, const BuiltRelease& release, int step) {
  testkit::HeadSpec head;
  head.manifest = release.Ref();
  // Each publication takes a later step, so its head is issued after the one it replaces and wins
  // the head race; it expires an hour after issue.
  head.issued = testkit::kTestEpoch + step;
  head.expires = head.issued + 3600;
  testkit::HostTree tree;
  tree.AddRelease(release).AddHead(testkit::BuildHead(head));
  tree.WriteTo(folder);
}

class UpdateRunNginxTest : public ::testing::Test, public UpdateRunFixture {};

TEST_F(UpdateRunNginxTest, ARealHostInstallsAndUpdatesAClientWithAPackBeside) {
  if (auto why = testkit::NginxServer::Unavailable()) GTEST_SKIP() << *why;
  TestFolder root;
  const std::string exe_two = "exe two " + Repeat('2', 8000);
  const auto one = NginxRelease(1, "exe one " + Repeat('1', 8000));
  const auto two = NginxRelease(2, exe_two);
  PublishTo(root.path(), one, 0);
  testkit::NginxServer nginx(root.path());
  auto options = Options();
  options.HeadHosts = {nginx.BaseUrl()};
  options.ContentHosts = {nginx.BaseUrl()};
  options.CaFile = nginx.CaFile();

  const UpdateResult first = Update(options);
  EXPECT_EQ(first.Outcome, UpdateOutcome::Updated);
  EXPECT_TRUE(Holds(one));

  // Release 2 is published over the same root the running nginx serves, so the next run sees the
  // new head without a restart.
  PublishTo(root.path(), two, 10);
  const auto zip = root.path() / "client.zip";
  // The pack holds only the executable that changed, and the other files are already on disk, so
  // every chunk release 2 needs comes from the pack or the folder; FetchedChunks being zero checks
  // that the host served no chunk.
  testkit::WriteZip(zip, {{"system/l2.exe", exe_two}});
  options.PackPath = Utf8Of(zip);
  const UpdateResult second = Update(options);
  EXPECT_EQ(second.Outcome, UpdateOutcome::Updated);
  EXPECT_TRUE(Holds(two));
  EXPECT_GT(second.PackHits, 0);
  EXPECT_EQ(second.FetchedChunks, 0);
  EXPECT_EQ(Update(options).Outcome, UpdateOutcome::UpToDate);
}

}  // namespace
}  // namespace kova::updater
