/*
 * Tests the adapters against the fixture's test server. Options keep the channel's hosts unless a
 * server that is not the channel's own is given. A runner's log receives the updater's notes. A
 * run installs a published release on the pool and reports progress, a head check reads the
 * published head, and a cancelled token runs nothing. ForTest copies the fixture's test-only
 * settings onto options the adapters made, and the dispatcher's RunUntil drives each task until it
 * is done.
 */
#include "core/updater_adapters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/tasks/manual_dispatcher.h"
#include "testkit/updater/update_run_test_support.h"

namespace kova::core {
namespace {

using testkit::ManualDispatcher;
using Strings = std::vector<std::string>;

class UpdaterAdaptersTest : public ::testing::Test, public updater::UpdateRunFixture {
 protected:
  // Both channel host lists are the test server's base URL, and ca_file stays empty; ForTest
  // supplies the fixture's CA.
  UpdaterPlace Place() {
    return UpdaterPlace{&pool_,
                        Utf8Of(StateFolder()),
                        updater::TestTrust(),
                        {Server().BaseUrl()},
                        {Server().BaseUrl()}};
  }
  // The fixture's test-only settings (its CA, its clock, short waits) on adapter-made options.
  updater::UpdaterOptions ForTest(updater::UpdaterOptions options) {
    // Options() here is the fixture's own set. Only these four fields are copied; every other
    // field stays as the adapter made it.
    updater::UpdaterOptions test = Options();
    options.CaFile = test.CaFile;
    options.Clock = test.Clock;
    options.HostTimeout = test.HostTimeout;
    options.HeadGrace = test.HeadGrace;
    return options;
  }
  std::string LogText() const {
    std::ifstream in(log_.Path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  ManualDispatcher dispatcher_;
  ThreadPool pool_{2};
  updater::TestFolder log_folder_;
  // Declared after log_folder_, because members are built in declaration order and the log needs
  // the folder's path.
  LauncherLog log_{log_folder_.path()};
};

TEST_F(UpdaterAdaptersTest, OptionsTakeTheHostsAndStreamOfTheServer) {
  UpdaterRunner runner(Place(), &log_, "pack.zip");
  // The last argument marks the channel's own server, so its hosts are ignored in favour of the
  // channel's.
  const GameServer own("solmere", "Solmere", {"https://own.example/"}, {"https://own.example/"},
                       true);
  const GameServer other("veyra", "Veyra", {"https://veyra-head.example/"},
                         {"https://veyra-files.example/"}, false);
  struct Case {
    const GameServer* server;
    Strings heads;
    Strings contents;
    std::optional<std::string> stream;
  };
  const Strings channel{Server().BaseUrl()};
  // A null server and the own one keep the channel hosts with no stream. The other server gets its
  // head hosts, its content hosts and its id "veyra" as the stream.
  const Case cases[] = {
      {nullptr, channel, channel, std::nullopt},
      {&own, channel, channel, std::nullopt},
      {&other, {"https://veyra-head.example/"}, {"https://veyra-files.example/"}, "veyra"},
  };
  for (const Case& c : cases) {
    updater::UpdaterOptions options = runner.Options("/games/client", c.server);
    EXPECT_EQ(options.ClientFolder, "/games/client");
    EXPECT_EQ(options.StateFolder, Utf8Of(StateFolder()));
    EXPECT_EQ(options.HeadHosts, c.heads);
    EXPECT_EQ(options.ContentHosts, c.contents);
    EXPECT_EQ(options.Stream, c.stream);
    EXPECT_EQ(options.PackPath, "pack.zip");
    EXPECT_EQ(options.Channel, "test");
  }
  // The callback writes under the tag "updater", so the text sought follows the log line's time.
  runner.Options("/games/client", nullptr).Log("chunk cache trimmed");
  EXPECT_NE(LogText().find(" updater: chunk cache trimmed\n"), std::string::npos);
  EXPECT_FALSE(UpdaterRunner(Place(), nullptr, std::nullopt).Options("/c", nullptr).Log);
}

TEST_F(UpdaterAdaptersTest, RunInstallsOnThePoolAndReportsProgress) {
  testkit::ManifestSpec wanted;
  wanted.version = 1;
  wanted.files = {{"system/l2.exe", "the game"}, {"maps/a.unr", "a map", "art"}};
  const testkit::BuiltRelease release = testkit::BuildRelease(wanted);
  Publish(release);
  UpdaterRunner runner(Place(), &log_, std::nullopt);
  std::atomic<int> reports{0};
  Task<updater::UpdateResult> run = runner.Run(
      ForTest(runner.Options(Utf8Of(Client()), nullptr)), updater::CheckMode::Simple,
      [&reports](const updater::UpdateProgress&) { ++reports; }, CancelToken::None());
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return run.IsDone(); }));
  EXPECT_EQ(run.Result().Outcome, updater::UpdateOutcome::Updated);
  EXPECT_TRUE(Holds(release));
  EXPECT_GT(reports.load(), 0);

  UpdaterHeadWatcher watcher(Place());
  // Check is given the fixture's options directly. This watcher has no grace of its own, so
  // ForTest's HeadGrace stays in force.
  Task<updater::HeadCheck> check = watcher.Check(ForTest(Options()), CancelToken::None());
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return check.IsDone(); }));
  ASSERT_TRUE(check.Result().Head().has_value());
  EXPECT_EQ(check.Result().Head()->ManifestVersion(), 1);
}

TEST_F(UpdaterAdaptersTest, ACancelledTokenRunsNothingAndAsksNoHost) {
  testkit::ManifestSpec wanted;
  wanted.version = 1;
  wanted.files = {{"system/l2.exe", "the game"}};
  Publish(testkit::BuildRelease(wanted));
  CancelSource cancel;
  cancel.Cancel();
  UpdaterRunner runner(Place(), &log_, std::nullopt);
  UpdaterHeadWatcher watcher(Place(), std::chrono::seconds(2));
  const GameServer own("solmere", "Solmere", {Server().BaseUrl()}, {Server().BaseUrl()}, true);
  // The own server is the channel's own, so the run would use the channel's hosts, which are the
  // test server's; the request list below therefore shows that nothing was asked.
  Task<updater::UpdateResult> run = runner.Run(ForTest(runner.Options(Utf8Of(Client()), &own)),
                                               updater::CheckMode::Full, nullptr, cancel.Token());
  Task<updater::HeadCheck> check = watcher.CheckAsync(own, cancel.Token());
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return run.IsDone() && check.IsDone(); }));
  EXPECT_THROW(run.Result(), OperationCancelled);
  EXPECT_THROW(check.Result(), OperationCancelled);
  // Neither the run nor the head check reached the server.
  EXPECT_TRUE(Server().Requests().empty());
}

}  // namespace
}  // namespace kova::core
