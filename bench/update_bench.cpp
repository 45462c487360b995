// Whole-update throughput and memory of the launcher's updater on one generated signed release
// (half near-noise, half compressible text, zstd chunks), against the command-line tools doing the
// same work with the same parallelism, whole processes on both sides:
//   pack:  staging into an empty client folder from a local ZIP client pack, against `unzip` of
//          each entry of the same ZIP + `openssl dgst -sha256` of what it wrote (xargs -P N),
//          and against the same + `sync` of each file written (the durable baseline: the
//          updater flushes every file it stages and every chunk cache entry to the disk);
//   host:  an update from a loopback nginx over TLS, against `curl --parallel` fetching the same
//          chunks, then for each chunk `openssl dgst -sha256` of the stored bytes, `zstd -d` to a
//          file and `openssl dgst -sha256` of that (the updater proves both ends too);
//   cache: the host run's client folder with every file deleted, repaired from its own chunk
//          cache, against `zstd -d` + `openssl dgst -sha256` of the cache's files (xargs -P N).
// Each side's pair (baseline, updater) runs --runs times alternately and the medians are
// compared. Every updater run happens in a child process (this program started again with
// --child), so its peak resident memory (VmHWM) is the child's alone; the largest is shown, with
// the sampled peaks of the staging and of the commit with the chunk cache refresh after it.
// Resident memory counts what the allocator keeps of freed blocks too; the child sets the heap
// up as the launcher does at its start, so that large freed blocks go back to the system.
// bench/update_compare.sh runs it.
//
//   update_bench [--megabytes=512] [--parallel=4] [--chunk_mib=1] [--runs=3] [--nginx_workers=2]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "base/path_text.h"
#include "base/process_info.h"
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
  int chunk_mib = 1;
  int runs = 3;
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
    } else if (const char* v = value("chunk_mib")) {
      s.chunk_mib = std::atoi(v);
    } else if (const char* v = value("runs")) {
      s.runs = std::atoi(v);
    } else if (const char* v = value("nginx_workers")) {
      s.nginx_workers = std::atoi(v);
    } else {
      std::cerr << "unknown argument " << arg << "\n";
      std::exit(2);
    }
  }
  // chunk_max is a power of two of at most 16 MiB.
  const bool chunk_ok =
      s.chunk_mib >= 1 && s.chunk_mib <= 16 && (s.chunk_mib & (s.chunk_mib - 1)) == 0;
  if (s.megabytes < 1 || s.parallel < 1 || s.nginx_workers < 1 || s.runs < 1 || !chunk_ok) {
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

testkit::BuiltRelease MakeRelease(std::int64_t megabytes, int chunk_mib) {
  testkit::ManifestSpec wanted;
  wanted.chunk_max = std::int64_t{chunk_mib} << 20;
  wanted.codec = testkit::ChunkCodec::kZstd;
  wanted.files.clear();
  constexpr std::int64_t kFileMiB = 32;
  for (std::int64_t done = 0, n = 0; done < megabytes; done += kFileMiB, ++n) {
    const std::int64_t mib = std::min(kFileMiB, megabytes - done);
    const bool text = n % 2 == 1;
    wanted.files.push_back({(text ? "system/text" : "system/noise") + std::to_string(n) + ".dat",
                            Content(static_cast<std::size_t>(mib) << 20, n + 1, text)});
  }
  return testkit::BuildRelease(wanted);
}

// ---- The updater run inside the child process -------------------------------------------------

// Resident memory of this process, sampled every millisecond and kept as the largest seen per
// update stage, so that a peak can be placed: the staging (Download) or the commit with the
// chunk cache refresh after it (Apply). VmHWM stays the exact figure; a sample may miss a
// peak shorter than its period.
class StagePeaks {
 public:
  static constexpr int kStages = static_cast<int>(UpdateStage::Apply) + 1;

  StagePeaks() : sampler_([this] { Sample(); }) {}
  ~StagePeaks() {
    stop_ = true;
    sampler_.join();
  }
  void Enter(UpdateStage stage) {
    const int k = static_cast<int>(stage);
    if (stage_.exchange(k) != k) {
      std::lock_guard lock(mu_);
      entered_[k] = std::chrono::steady_clock::now();
    }
  }
  long PeakKib(UpdateStage stage) const { return peaks_[static_cast<int>(stage)]; }
  // Seconds from the start of `from` to the start of `to` (or to now when `to` is Apply's end).
  double Between(UpdateStage from, UpdateStage to) const {
    std::lock_guard lock(mu_);
    const auto a = entered_[static_cast<int>(from)];
    const auto b = to == from ? std::chrono::steady_clock::now() : entered_[static_cast<int>(to)];
    return a && b ? Seconds(*b - *a).count() : 0.0;
  }

 private:
  void Sample() {
    const long page_kib = sysconf(_SC_PAGESIZE) / 1024;
    while (!stop_) {
      long size = 0, resident = 0;
      if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
        std::fclose(f);
      }
      if (const int k = stage_; k >= 0 && resident * page_kib > peaks_[k]) {
        peaks_[k] = resident * page_kib;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> stage_{-1};  // none reported yet
  std::array<std::atomic<long>, kStages> peaks_{};
  mutable std::mutex mu_;
  std::array<std::optional<std::chrono::steady_clock::time_point>, kStages> entered_{};
  std::thread sampler_;
};

// update_bench --child <client> <state> <base url> <ca file> <parallel> [<pack>]
int ChildMain(int argc, char** argv) {
  if (argc < 7) return 2;
  process::ReturnLargeBlocksWhenFreed();  // as the launcher does at its start
  const TrustRoots trust(KeyRing({KovaPublicKey::FromSpki(testkit::TestKey::Release().Spki())}),
                         KeyRing({KovaPublicKey::FromSpki(testkit::TestKey::Status().Spki())}));
  UpdaterOptions options(argv[2], argv[3], trust, {argv[4]}, {argv[4]});
  options.CaFile = argv[5];
  options.Parallelism = std::atoi(argv[6]);
  if (argc > 7) options.PackPath = argv[7];
  StagePeaks peaks;
  options.Progress = [&peaks](const UpdateProgress& p) { peaks.Enter(p.Stage); };
  try {
    Updater updater(options);
    updater.SetExecutablePath(std::nullopt);
    const UpdateResult r = updater.RunAsync(CheckMode::Simple, {});
    std::printf(
        "  (%s: %d fetched, %d from the cache, %d from the pack, %d on disk; up to staging "
        "%.2f s, staging %.2f s, commit and chunk cache refresh %.2f s)\n",
        std::string(NameOf(r.Outcome)).c_str(), r.FetchedChunks, r.CacheHits, r.PackHits,
        r.LocalHits, peaks.Between(UpdateStage::Local, UpdateStage::Download),
        peaks.Between(UpdateStage::Download, UpdateStage::Apply),
        peaks.Between(UpdateStage::Apply, UpdateStage::Apply));
    // The peak of this process alone: ru_maxrss would carry the parent's over fork and exec.
    std::ifstream status("/proc/self/status");
    std::string hwm;
    for (std::string l; std::getline(status, l);) {
      if (l.rfind("VmHWM:", 0) == 0) hwm = l.substr(6);
    }
    std::ofstream(std::string(argv[2]) + ".hwm")
        << std::atol(hwm.c_str()) << " " << peaks.PeakKib(UpdateStage::Download) << " "
        << peaks.PeakKib(UpdateStage::Apply) << "\n";
    return r.Outcome == UpdateOutcome::Updated || r.Outcome == UpdateOutcome::Repaired ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", DescribeException(e).c_str());
    return 1;
  }
}

struct ChildRun {
  Seconds took{};
  long max_rss_kib = 0;
  long staging_kib = 0;  // sampled peaks
  long apply_kib = 0;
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
  ChildRun run{std::chrono::steady_clock::now() - start};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("updater run failed");
  }
  std::ifstream(args[0] + ".hwm") >> run.max_rss_kib >> run.staging_kib >> run.apply_kib;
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

Seconds Median(std::vector<Seconds> runs) {
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

// One side of the comparison: its runs, alternating with its baseline's.
struct Side {
  std::vector<Seconds> baseline;
  std::vector<Seconds> durable;  // the pack side's baseline that also flushes every file
  std::vector<Seconds> updater;
  long max_rss_kib = 0;
  long staging_kib = 0;
  long apply_kib = 0;
};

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
  std::vector<std::string> file_paths;
  {
    std::printf("building a release of %lld MiB\n", static_cast<long long>(s.megabytes));
    std::fflush(stdout);
    const testkit::BuiltRelease release = MakeRelease(s.megabytes, s.chunk_mib);
    for (const auto& f : release.files) {
      raw_bytes += static_cast<std::int64_t>(f.content.size());
      file_paths.push_back(f.path);
    }
    chunk_count = release.chunks.size();
    testkit::HeadSpec head = testkit::HeadIssuedNow(release.Ref(), std::chrono::hours(24));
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
  auto fresh = [&](std::initializer_list<const char*> names) {
    for (const char* name : names) fs::remove_all(folder.path() / name);
  };

  // The folders first: unzip processes that create the same folder at once fail ("checkdir").
  // `then` runs after each file's hash, on the same file ("$1").
  auto unzip_each = [&n](const std::string& then) {
    return "rm -rf out && mkdir out && cd out && unzip -Z1 ../pack.zip | grep -v '/$' | sed -n "
           "'s|/[^/]*$||p' | sort -u | xargs -r mkdir -p && unzip -Z1 ../pack.zip | grep -v '/$' | "
           "xargs -P " +
           n + " -n 1 sh -c 'unzip -q -o ../pack.zip \"$1\" -d . && openssl dgst -sha256 \"$1\"" +
           then + "' _ >/dev/null";
  };
  const std::string unzip_sum = unzip_each("");
  // The durable baseline: each file also flushed to the disk (coreutils' sync of a file: fsync).
  const std::string unzip_sum_sync = unzip_each(" && sync \"$1\"");
  {
    std::ofstream cfg(folder.path() / "curl.cfg");
    for (const auto& e : fs::directory_iterator(root / "chunks")) {
      const std::string id = e.path().filename().string();
      cfg << "url = \"" << base << "chunks/" << id << "\"\noutput = \"dl/" << id << ".zst\"\n";
    }
  }
  // zstd decodes a batch of files per process into a flat folder; openssl hashes a batch too.
  const std::string fetch_decode_sum =
      "rm -rf dl raw && mkdir dl raw && curl --silent --show-error --fail --http1.1 --parallel "
      "--parallel-max " +
      n + " --cacert '" + ca + "' --config curl.cfg && cd dl && ls | xargs -P " + n +
      " -n 16 sh -c 'zstd -q -d -f --output-dir-flat ../raw \"$@\" && openssl dgst -sha256 "
      "\"$@\" && cd ../raw && openssl dgst -sha256 $(for f; do echo \"${f%.zst}\"; done)' _ "
      ">/dev/null";
  // The cache of the host run's client folder; its path is found once that run made it.
  const std::string cache_decode_sum =
      "rm -rf out && mkdir out && cd \"$(dirname \"$(find state-host -path '*/cache/*.zst' | "
      "head -n 1)\")\" && ls | xargs -P " +
      n + " -n 16 sh -c 'zstd -q -d -f --output-dir-flat \"" + (folder.path() / "out").string() +
      "\" \"$@\" && cd \"" + (folder.path() / "out").string() +
      "\" && openssl dgst -sha256 $(for f; do echo \"${f%.zst}\"; done)' _ >/dev/null";

  RunShell(unzip_sum, folder.path());  // warms the page cache
  Side pack_side, host_side, cache_side;
  auto take = [](Side& side, const ChildRun& run) {
    side.updater.push_back(run.took);
    side.max_rss_kib = std::max(side.max_rss_kib, run.max_rss_kib);
    side.staging_kib = std::max(side.staging_kib, run.staging_kib);
    side.apply_kib = std::max(side.apply_kib, run.apply_kib);
  };
  for (int r = 0; r < s.runs; ++r) {
    std::printf("run %d of %d\n", r + 1, s.runs);
    pack_side.baseline.push_back(RunShell(unzip_sum, folder.path()));
    pack_side.durable.push_back(RunShell(unzip_sum_sync, folder.path()));
    fresh({"client-pack", "state-pack"});
    std::vector<std::string> pack_args = updater_args("client-pack", "state-pack");
    pack_args.push_back(pack.string());
    take(pack_side, RunUpdaterChild(pack_args));

    host_side.baseline.push_back(RunShell(fetch_decode_sum, folder.path()));
    fresh({"client-host", "state-host"});
    take(host_side, RunUpdaterChild(updater_args("client-host", "state-host")));

    cache_side.baseline.push_back(RunShell(cache_decode_sum, folder.path()));
    for (const std::string& path : file_paths) fs::remove(folder.path() / "client-host" / path);
    take(cache_side, RunUpdaterChild(updater_args("client-host", "state-host")));
  }

  const double mib = static_cast<double>(raw_bytes) / (1 << 20);
  auto line = [&](const char* name, Seconds t) {
    std::printf("%-52s %8.3f s  %8.1f MiB/s\n", name, t.count(), mib / t.count());
  };
  std::printf("\ndata: %zu chunks of %d MiB, %.0f MiB raw, parallel %d, medians of %d\n",
              chunk_count, s.chunk_mib, mib, s.parallel, s.runs);
  const double target = 128 + 16.0 * s.parallel;
  auto report = [&](const char* what, const char* baseline, const Side& side) {
    const Seconds b = Median(side.baseline);
    const Seconds u = Median(side.updater);
    line(baseline, b);
    if (!side.durable.empty())
      line("durable baseline: the same + sync of each file", Median(side.durable));
    line(what, u);
    std::printf(
        "  ratio updater/baseline throughput: %.2f; peak memory %.1f MiB (target %.0f "
        "MiB = 128 + 16 x %d)\n",
        b / u, side.max_rss_kib / 1024.0, target, s.parallel);
    if (!side.durable.empty()) {
      std::printf("  ratio updater/durable baseline throughput: %.2f\n", Median(side.durable) / u);
    }
    std::printf("  sampled peaks: staging %.1f MiB, commit and chunk cache refresh %.1f MiB\n",
                side.staging_kib / 1024.0, side.apply_kib / 1024.0);
  };
  report("updater from a ZIP client pack", "baseline unzip + openssl dgst (xargs -P)", pack_side);
  report("updater from nginx", "baseline curl --parallel + zstd -d + openssl dgst", host_side);
  report("updater repairing from its chunk cache", "baseline zstd -d + openssl dgst of the cache",
         cache_side);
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
