// Whole-update throughput and memory of the launcher's updater on one generated signed release
// (half near-noise, half compressible text, zstd chunks), against the command-line tools doing the
// same work with the same parallelism:
//   pack:  staging into an empty client folder from a local ZIP client pack, against
//          `zstd -d` + `sha256sum` over the release's chunk files (xargs -P N);
//   host:  an update from a loopback nginx over TLS, against `curl --parallel` fetching the same
//          chunks followed by `zstd -d` on them;
//   second: another empty client folder sharing the host run's state folder (its chunk cache),
//          against the pack baseline.
// Every updater run happens in a child process (this program started again with --child), so
// its peak resident memory (VmHWM) is the child's alone. bench/update_compare.sh runs it.
//
//   update_bench [--megabytes=512] [--parallel=4] [--nginx_workers=2]
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/path_text.h"
#include "testkit/net/nginx_server.h"
#include "testkit/release/head_builder.h"
#include "testkit/release/host_tree.h"
#include "testkit/release/release_builder.h"
#include "testkit/release/test_keys.h"
#include "testkit/release/zip_pack.h"
#include "testkit/tpm/child_process.h"
#include "testkit/updater/test_folder.h"
#include "updater/client/updater.h"

namespace kova::updater {
namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

struct Settings {
  std::int64_t megabytes = 512;
  int parallel = 4;
  int nginx_workers = 2;
};

Settings ParseArgs(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view name) -> const char* {
      const std::string prefix = "--" + std::string(name) + "=";
      return arg.rfind(prefix, 0) == 0 ? argv[i] + prefix.size() : nullptr;
    };
    if (const char* v = value("megabytes")) {
      s.megabytes = std::atoll(v);
    } else if (const char* v = value("parallel")) {
      s.parallel = std::atoi(v);
    } else if (const char* v = value("nginx_workers")) {
      s.nginx_workers = std::atoi(v);
    } else {
      std::cerr << "unknown argument " << arg << "\n";
      std::exit(2);
    }
  }
  if (s.megabytes < 1 || s.parallel < 1 || s.nginx_workers < 1) {
    std::cerr << "bad settings\n";
    std::exit(2);
  }
  return s;
}

// Near-noise (bytes below 192, so zstd gains a few percent), or lower-case text from a 16-letter
// alphabet (about half of it compresses away).
std::string Content(std::size_t size, std::uint64_t seed, bool compressible) {
  std::string bytes(size, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull ^ (seed * 0xBF58476D1CE4E5B9ull);
  for (std::size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) {
      const auto b = static_cast<unsigned char>(x >> (8 * k));
      bytes[i + k] = compressible ? static_cast<char>('a' + (b & 15)) : static_cast<char>(b % 192);
    }
  }
  return bytes;
}

testkit::BuiltRelease MakeRelease(std::int64_t megabytes) {
  testkit::ManifestSpec spec;
  spec.chunk_max = 1 << 20;
  spec.codec = testkit::ChunkCodec::kZstd;
  spec.files.clear();
  constexpr std::int64_t kFileMiB = 32;
  for (std::int64_t done = 0, n = 0; done < megabytes; done += kFileMiB, ++n) {
    const std::int64_t mib = std::min(kFileMiB, megabytes - done);
    const bool text = n % 2 == 1;
    spec.files.push_back({(text ? "system/text" : "system/noise") + std::to_string(n) + ".dat",
                          Content(static_cast<std::size_t>(mib) << 20, n + 1, text)});
  }
  return testkit::BuildRelease(spec);
}

// ---- The updater run inside the child process -------------------------------------------------

// update_bench --child <client> <state> <base url> <ca file> <parallel> [<pack>]
int ChildMain(int argc, char** argv) {
  if (argc < 7) return 2;
  const TrustRoots trust(KeyRing({KovaPublicKey::FromSpki(testkit::TestKey::Release().Spki())}),
                         KeyRing({KovaPublicKey::FromSpki(testkit::TestKey::Status().Spki())}));
  UpdaterOptions options(argv[2], argv[3], trust, {argv[4]}, {argv[4]});
  options.CaFile = argv[5];
  options.Parallelism = std::atoi(argv[6]);
  if (argc > 7) options.PackPath = argv[7];
  try {
    Updater updater(options);
    updater.SetExecutablePath(std::nullopt);
    const UpdateResult r = updater.RunAsync(CheckMode::Simple, {});
    std::printf("  (%s: %d fetched, %d from the cache, %d from the pack, %d on disk)\n",
                std::string(NameOf(r.Outcome)).c_str(), r.FetchedChunks, r.CacheHits,
                r.PackHits, r.LocalHits);
    // The peak of this process alone: ru_maxrss would carry the parent's over fork and exec.
    std::ifstream status("/proc/self/status");
    std::string hwm;
    for (std::string l; std::getline(status, l);) {
      if (l.rfind("VmHWM:", 0) == 0) hwm = l.substr(6);
    }
    std::ofstream(std::string(argv[2]) + ".hwm") << std::atol(hwm.c_str());
    return r.Outcome == UpdateOutcome::Updated ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", DescribeException(e).c_str());
    return 1;
  }
}

struct ChildRun {
  Seconds took{};
  long max_rss_kib = 0;
};

// Starts this program again in child mode and waits for it; its wall time and peak memory.
ChildRun RunUpdaterChild(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"/proc/self/exe", "--child"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) ThrowErrno(errno, "fork");
  if (pid == 0) {
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) ThrowErrno(errno, "waitpid");
  }
  ChildRun run{std::chrono::steady_clock::now() - start, 0};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("updater run failed");
  }
  std::ifstream(args[0] + ".hwm") >> run.max_rss_kib;
  return run;
}

Seconds RunShell(const std::string& script, const fs::path& dir) {
  const auto start = std::chrono::steady_clock::now();
  const testkit::ChildResult r = testkit::RunChild({"sh", "-c", script}, dir);
  const Seconds took = std::chrono::steady_clock::now() - start;
  if (r.exit_code != 0) {
    throw std::runtime_error("baseline failed (" + std::to_string(r.exit_code) + "): " + r.err);
  }
  return took;
}

int Main(int argc, char** argv) {
  const Settings s = ParseArgs(argc, argv);
  if (auto why = testkit::NginxServer::Unavailable()) {
    std::cerr << *why << "\n";
    return 2;
  }
  TestFolder folder;
  const fs::path root = folder.path() / "root";
  const fs::path pack = folder.path() / "pack.zip";
  const std::string n = std::to_string(s.parallel);
  std::int64_t raw_bytes = 0;
  std::size_t chunk_count = 0;
  {
    std::printf("building a release of %lld MiB\n", static_cast<long long>(s.megabytes));
    std::fflush(stdout);
    const testkit::BuiltRelease release = MakeRelease(s.megabytes);
    for (const auto& f : release.files) raw_bytes += static_cast<std::int64_t>(f.content.size());
    chunk_count = release.chunks.size();
    testkit::HeadSpec head;
    head.manifest = release.Ref();
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    head.issued = now - 60;
    head.expires = now + 24 * 3600;
    testkit::HostTree tree;
    tree.AddRelease(release).AddHead(testkit::BuildHead(head));
    tree.WriteTo(root);
    testkit::WriteZip(pack, testkit::PackEntries(release.files), testkit::ZipMethod::kStore);
  }
  testkit::NginxServer nginx(root, {.workers = s.nginx_workers});
  const std::string base = nginx.BaseUrl();
  const std::string ca = nginx.CaFile();
  auto updater_args = [&](const std::string& name, const std::string& state) {
    return std::vector<std::string>{(folder.path() / name).string(),
                                    (folder.path() / state).string(), base, ca, n};
  };

  // The baselines, each on a fresh output folder; the first pass warms the page cache.
  const std::string decode_sum =
      "rm -rf out && mkdir out && cd root/chunks && ls | xargs -P " + n +
      " -n 16 sh -c 'for f; do zstd -q -d -f \"$f\" -o ../../out/\"$f\"; done; "
      "sha256sum \"$@\" >/dev/null' _";
  {
    std::ofstream cfg(folder.path() / "curl.cfg");
    for (const auto& e : fs::directory_iterator(root / "chunks")) {
      const std::string id = e.path().filename().string();
      cfg << "url = \"" << base << "chunks/" << id << "\"\noutput = \"dl/" << id << "\"\n";
    }
  }
  const std::string fetch_decode =
      "rm -rf dl && mkdir dl && curl --silent --show-error --fail --http1.1 --parallel "
      "--parallel-max " + n + " --cacert '" + ca + "' --config curl.cfg && cd dl && ls | "
      "xargs -P " + n + " -n 16 sh -c 'for f; do zstd -q -d -f \"$f\" -o \"$f.raw\"; done' _";
  RunShell(decode_sum, folder.path());
  const Seconds base_pack = RunShell(decode_sum, folder.path());
  const Seconds base_host = RunShell(fetch_decode, folder.path());

  std::printf("updater from the pack\n");
  std::vector<std::string> pack_args = updater_args("client-pack", "state-pack");
  pack_args.push_back(pack.string());
  const ChildRun from_pack = RunUpdaterChild(pack_args);
  std::printf("updater from nginx\n");
  const ChildRun from_host = RunUpdaterChild(updater_args("client-host", "state-host"));
  std::printf("updater, second client on the same state\n");
  const ChildRun from_cache = RunUpdaterChild(updater_args("client-cache", "state-host"));

  const double mib = static_cast<double>(raw_bytes) / (1 << 20);
  auto line = [&](const char* name, Seconds t) {
    std::printf("%-44s %8.3f s  %8.1f MiB/s\n", name, t.count(), mib / t.count());
  };
  std::printf("\ndata: %zu chunks, %.0f MiB raw, parallel %d\n", chunk_count, mib, s.parallel);
  line("baseline zstd -d + sha256sum (xargs -P)", base_pack);
  line("updater from a ZIP client pack", from_pack.took);
  line("updater, second client on the same state", from_cache.took);
  line("baseline curl --parallel + zstd -d", base_host);
  line("updater from nginx", from_host.took);
  std::printf("ratio pack/baseline throughput:  %.2f (target >= 0.8)\n",
              base_pack / from_pack.took);
  std::printf("ratio second client/baseline:    %.2f (cache hits: see its run above)\n",
              base_pack / from_cache.took);
  std::printf("ratio nginx/curl throughput:     %.2f\n", base_host / from_host.took);
  const double target = 128 + 16.0 * s.parallel;
  auto memory = [&](const char* name, const ChildRun& r) {
    std::printf("peak memory %-10s %7.1f MiB (target %.0f MiB = 128 + 16 x %d)\n", name,
                r.max_rss_kib / 1024.0, target, s.parallel);
  };
  memory("pack:", from_pack);
  memory("second:", from_cache);
  memory("nginx:", from_host);
  return 0;
}

}  // namespace
}  // namespace kova::updater

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--child") {
    return kova::updater::ChildMain(argc, argv);
  }
  try {
    return kova::updater::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", kova::DescribeException(e).c_str());
    return 1;
  }
}
