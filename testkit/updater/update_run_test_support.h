// Test-only: a client folder, a state folder and a TLS host on loopback that serves signed
// releases, with the options and runs of an updater over them.
#pragma once

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/net/scripted_server.h"
#include "testkit/net/serve_tree.h"
#include "testkit/release/head_builder.h"
#include "testkit/release/host_tree.h"
#include "testkit/release/release_builder.h"
#include "testkit/updater/chunk_test_support.h"
#include "updater/client/updater.h"

namespace kova::updater {

// Client and state are only paths under one TestFolder; neither folder is created here, and both
// go when the fixture does.
class UpdateRunFixture {
 public:
  // root_ is declared before client_ and state_, so its path already exists when they are
  // initialised.
  UpdateRunFixture() : client_(root_.path() / "client"), state_(root_.path() / "state") {}

  const std::filesystem::path& Client() const { return client_; }
  const std::filesystem::path& StateFolder() const { return state_; }
  testkit::ScriptedServer& Server() { return server_; }

  // Serves the release and a head naming it, issued `step` seconds after the test epoch.
  void Publish(const testkit::BuiltRelease& release, int step = 0, bool kill = false,
               std::optional<std::string> stream = std::nullopt) {
    testkit::HeadSpec head;
    head.manifest = release.Ref();
    // With step 0 the head runs from epoch to epoch+3600, and the clock set in Options reads
    // epoch+600, inside that window.
    head.issued = testkit::kTestEpoch + step;
    head.expires = head.issued + 3600;
    head.kill = kill;
    // Only a head with a stream gets format 2; otherwise HeadSpec's default format stays.
    if (stream) head.format = 2;
    head.stream = std::move(stream);
    testkit::HostTree tree;
    tree.AddRelease(release).AddHead(testkit::BuildHead(head));
    testkit::ServeTree(server_, tree);
  }

  UpdaterOptions Options() {
    // The one server is the only head host and the only content host.
    UpdaterOptions options(Utf8Of(client_), Utf8Of(state_), TestTrust(), {server_.BaseUrl()},
                           {server_.BaseUrl()});
    options.CaFile = server_.CaFile();
    options.Clock = [] { return testkit::kTestEpoch + 600; };
    options.HostTimeout = std::chrono::seconds(5);
    options.HeadGrace = std::chrono::milliseconds(200);
    options.ChunkBackoff = std::chrono::milliseconds(5);
    // A short backoff and budget let fetches that fail give up quickly.
    options.ChunkBudget = std::chrono::milliseconds(50);
    // The logger captures this, so the options must not outlive the fixture; mu_ guards notes_ in
    // case the logger is called from other threads.
    options.Log = [this](const std::string& note) {
      std::lock_guard lock(mu_);
      notes_.push_back(note);
    };
    return options;
  }
  // Options whose every host refuses connections.
  UpdaterOptions OfflineOptions() {
    UpdaterOptions options = Options();
    // The port has nothing listening, so every connection is refused.
    const std::string down = "https://localhost:" + std::to_string(testkit::UnusedPort()) + "/";
    options.HeadHosts = {down};
    options.ContentHosts = {down};
    return options;
  }

  UpdateResult Update(UpdaterOptions options, CheckMode mode = CheckMode::Simple,
                      const std::function<void(Updater&)>& setup = {}) {
    Updater updater(std::move(options));
    // Cleared before setup runs, so a setup callback can set an executable path of its own.
    updater.SetExecutablePath(std::nullopt);
    if (setup) setup(updater);
    return updater.RunAsync(mode, {});
  }
  UpdateResult Update(CheckMode mode = CheckMode::Simple) { return Update(Options(), mode); }

  std::string Read(std::string_view client_path) const {
    std::ifstream in(client_ / std::filesystem::path(client_path), std::ios::binary);
    // A file that cannot be opened reads as "<missing>", so Holds reports it as differing instead
    // of throwing.
    if (!in) return "<missing>";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void Write(std::string_view client_path, std::string_view content) const {
    const auto file = client_ / std::filesystem::path(client_path);
    std::filesystem::create_directories(file.parent_path());
    // trunc replaces any earlier content.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  }
  std::vector<std::string> Notes() const {
    std::lock_guard lock(mu_);
    // Returns a copy taken under the lock.
    return notes_;
  }
  // Every file of the release is on disk with its content.
  ::testing::AssertionResult Holds(const testkit::BuiltRelease& release) const {
    for (const auto& f : release.files) {
      // Stops at the first file that differs; files on disk that the release does not list are not
      // checked.
      if (Read(f.path) != f.content) return ::testing::AssertionFailure() << f.path << " differs";
    }
    return ::testing::AssertionSuccess();
  }

 private:
  TestFolder root_;
  std::filesystem::path client_;
  std::filesystem::path state_;
  testkit::ScriptedServer server_;
  // Mutable, so the const Notes can still take the lock.
  mutable std::mutex mu_;
  std::vector<std::string> notes_;
};

}  // namespace kova::updater
