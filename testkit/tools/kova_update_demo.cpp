// Development tool: publishes a demo signed release on a TLS host on loopback and brings a
// client folder to it with the launcher's updater, printing progress; a second run shows the
// folder up to date.
//
//   kova_update_demo [--client <folder>] [--megabytes <n>]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "base/errors.h"
#include "base/path_text.h"
#include "testkit/net/scripted_server.h"
#include "testkit/net/serve_tree.h"
#include "testkit/release/head_builder.h"
#include "testkit/release/host_tree.h"
#include "testkit/release/release_builder.h"
#include "testkit/release/test_keys.h"
#include "updater/client/updater.h"

namespace {

using namespace kova;
namespace fs = std::filesystem;

// Fills `size` bytes from a Mersenne Twister seeded with `seed`, keeping the low 8 bits of each
// draw, so every run builds the same file content and the four seeds below give four different
// files.
std::string Noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

testkit::BuiltRelease DemoRelease(std::size_t megabytes) {
  testkit::ManifestSpec spec;
  spec.version = 1;
  spec.chunk_max = 1 << 20;
  // Splits the requested size over the four large files, each a whole number of mebibytes: 32
  // gives 8 << 20 bytes per file, and anything under 8 still gives 1 MiB each, so no large file is
  // ever empty.
  const std::size_t each = std::max<std::size_t>(1, megabytes / 4) << 20;
  spec.files = {{"system/L2.exe", Noise(each, 1)},
                {"system/Engine.dll", Noise(each, 2)},
                {"system/l2.ini", "[Engine]\nDemo=1\n"},
                {"maps/demo.unr", Noise(each, 3), "art"},
                {"textures/demo.utx", Noise(each, 4), "art"}};
  return testkit::BuildRelease(spec);
}

// Converts a byte count to mebibytes for printing; 3145728 bytes prints as 3.0.
double Mb(std::int64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

void PrintProgress(const updater::UpdateProgress& p) {
  // The line starts with a carriage return and has no newline, so each report overwrites the last
  // one on the console. The flush makes it show at once, despite stdout's buffering.
  std::printf("\r  %-10s %4d/%-4d files  %8.1f/%-8.1f MB  fetched %8.1f MB   ",
              std::string(updater::NameOf(p.Stage)).c_str(), p.Done, p.Total, Mb(p.BytesDone),
              Mb(p.BytesTotal), Mb(p.FetchedBytes));
  std::fflush(stdout);
}

updater::UpdateResult RunOnce(const fs::path& client, const fs::path& state,
                              const testkit::ScriptedServer& server) {
  // Each key ring holds a single key: the testkit's release test key in the first, and its status
  // test key in the second.
  updater::TrustRoots trust(
      updater::KeyRing({updater::KovaPublicKey::FromSpki(testkit::TestKey::Release().Spki())}),
      updater::KeyRing({updater::KovaPublicKey::FromSpki(testkit::TestKey::Status().Spki())}));
  // Both URL lists name the one loopback server, and CaFile lets the client accept that server's
  // TLS certificate.
  updater::UpdaterOptions options(kova::Utf8Of(client), kova::Utf8Of(state), trust,
                                  {server.BaseUrl()}, {server.BaseUrl()});
  options.CaFile = server.CaFile();
  options.Progress = PrintProgress;
  // Notes begin on a fresh line so they are not lost inside the progress line being overwritten.
  options.Log = [](const std::string& note) { std::printf("\n  note: %s\n", note.c_str()); };
  updater::Updater updater(options);
  updater.SetExecutablePath(std::nullopt);
  const auto result = updater.RunAsync(updater::CheckMode::Simple, {});
  // Ends the progress line left open by PrintProgress.
  std::printf("\n");
  return result;
}

void Describe(const updater::UpdateResult& r) {
  std::printf(
      "  outcome %s: release %lld, %zu written, %zu removed, %d chunks fetched "
      "(%.1f MB), %d from the cache, %d from files on disk\n",
      std::string(updater::NameOf(r.Outcome)).c_str(),
      static_cast<long long>(r.InstalledVersion.value_or(0)), r.Written.size(), r.Removed.size(),
      r.FetchedChunks, Mb(r.FetchedBytes), r.CacheHits, r.LocalHits);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path client;
  std::size_t megabytes = 32;
  // Arguments are read as flag and value pairs; an unknown flag and its value are skipped, and a
  // final flag with no value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--client") == 0) client = argv[i + 1];
    if (std::strcmp(argv[i], "--megabytes") == 0) megabytes = std::stoul(argv[i + 1]);
  }
  // The random suffix keeps separate runs from sharing a work folder.
  const fs::path work =
      fs::temp_directory_path() / ("kova-demo-" + std::to_string(std::random_device{}()));
  // Without --client, the client folder lives inside the work folder and is removed with it at the
  // end; a folder given with --client is kept.
  if (client.empty()) client = work / "client";
  const fs::path state = work / "state";
  try {
    std::printf("building a signed demo release of about %zu MB\n", megabytes);
    const auto release = DemoRelease(megabytes);
    testkit::HeadSpec head = testkit::HeadIssuedNow(release.Ref(), std::chrono::hours(1));
    testkit::HostTree tree;
    tree.AddRelease(release).AddHead(testkit::BuildHead(head));
    testkit::ScriptedServer server;
    testkit::ServeTree(server, tree);
    std::printf("serving it at %s\n", server.BaseUrl().c_str());

    std::printf("updating %s\n", client.string().c_str());
    // Both runs share the client and state folders, so the second run starts from what the first
    // left behind.
    Describe(RunOnce(client, state, server));
    std::printf("checking it again\n");
    Describe(RunOnce(client, state, server));
    server.Stop();
  } catch (const std::exception& e) {
    // On any exception the work folder is still removed, and the exit code is 1.
    std::fprintf(stderr, "\n%s\n", DescribeException(e).c_str());
    fs::remove_all(work);
    return 1;
  }
  fs::remove_all(work);
  return 0;
}
