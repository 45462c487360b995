// Chunk download throughput from a loopback nginx over TLS: the launcher's release fetcher
// (every chunk verified) and its bare host client, against curl fetching the same URLs with the
// same parallelism and `openssl dgst -sha256` checking what it saved (the same work as the
// fetcher's verification). Writes the chunks to a temporary folder, starts nginx on it, runs the
// three sides alternately a few times and prints the medians and the ratios.
// bench/fetch_compare.sh runs it.
//
//   fetch_bench [--count=300] [--size=1048576] [--parallel=4] [--reps=5] [--nginx_workers=2]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/timer_service.h"
#include "testkit/net/nginx_server.h"
#include "testkit/release/test_keys.h"
#include "testkit/tpm/child_process.h"
#include "testkit/updater/test_folder.h"
#include "updater/documents/chunk_table.h"
#include "updater/hosts/host_client.h"
#include "updater/hosts/release_fetcher.h"

namespace kova::updater {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

struct Settings {
  std::int64_t count = 300;
  std::int64_t size = 1 << 20;
  int parallel = 4;
  int reps = 5;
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
    if (const char* v = value("count")) {
      s.count = std::atoll(v);
    } else if (const char* v = value("size")) {
      s.size = std::atoll(v);
    } else if (const char* v = value("parallel")) {
      s.parallel = std::atoi(v);
    } else if (const char* v = value("reps")) {
      s.reps = std::atoi(v);
    } else if (const char* v = value("nginx_workers")) {
      s.nginx_workers = std::atoi(v);
    } else {
      std::cerr << "unknown argument " << arg << "\n";
      std::exit(2);
    }
  }
  if (s.count < 1 || s.size < 1 || s.size > ChunkTable::kMaxStoredSize || s.parallel < 1 ||
      s.reps < 1 || s.nginx_workers < 1) {
    std::cerr << "bad settings\n";
    std::exit(2);
  }
  return s;
}

// Writes `count` chunks of incompressible bytes under root/chunks, stored raw.
std::vector<ChunkEntry> WriteChunks(const std::filesystem::path& root, const Settings& s) {
  std::filesystem::create_directories(root / "chunks");
  std::vector<ChunkEntry> entries;
  std::string bytes(static_cast<std::size_t>(s.size), '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::int64_t i = 0; i < s.count; ++i) {
    for (char& c : bytes) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    const std::string id = Sha256Hex(bytes);
    std::ofstream(root / "chunks" / id, std::ios::binary) << bytes;
    entries.push_back({id, "raw", s.size, s.size, id});
  }
  return entries;
}

// Runs `fetch(index)` for every chunk on `parallel` threads; the wall time of the whole batch.
Seconds RunParallel(std::size_t count, int parallel,
                    const std::function<void(std::size_t)>& fetch) {
  std::atomic<std::size_t> next{0};
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < parallel; ++w) {
      workers.emplace_back([&] {
        for (std::size_t i = next++; i < count; i = next++) fetch(i);
      });
    }
  }
  return std::chrono::steady_clock::now() - start;
}

Seconds Median(std::vector<Seconds> runs) {
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

int Main(int argc, char** argv) {
  const Settings s = ParseArgs(argc, argv);
  if (auto why = testkit::NginxServer::Unavailable()) {
    std::cerr << *why << "\n";
    return 2;
  }
  TestFolder folder;
  const std::filesystem::path root = folder.path() / "root";
  const std::vector<ChunkEntry> entries = WriteChunks(root, s);
  testkit::NginxServer nginx(root, {.workers = s.nginx_workers});

  // curl reads its URLs and outputs from a config file.
  const std::filesystem::path config = folder.path() / "curl.cfg";
  {
    std::ofstream out(config);
    for (const ChunkEntry& e : entries) {
      out << "url = \"" << nginx.BaseUrl() << "chunks/" << e.id << "\"\noutput = \"dl/" << e.id
          << "\"\n";
    }
  }
  // curl saves the chunks, then openssl hashes them with the same parallelism.
  const std::string curl =
      "rm -rf dl && mkdir dl && curl --silent --show-error --fail --http1.1 --parallel "
      "--parallel-max " +
      std::to_string(s.parallel) + " --cacert '" + nginx.CaFile() + "' --config '" +
      config.string() + "' && cd dl && ls | xargs -P " + std::to_string(s.parallel) +
      " -n 16 openssl dgst -sha256 >/dev/null";
  auto run_curl = [&] {
    const auto start = std::chrono::steady_clock::now();
    const testkit::ChildResult result = testkit::RunChild({"sh", "-c", curl}, folder.path());
    const Seconds took = std::chrono::steady_clock::now() - start;
    if (result.exit_code != 0) {
      std::cerr << "curl failed (" << result.exit_code << "): " << result.err << "\n";
      std::exit(1);
    }
    return took;
  };

  TimerService timers;
  const TrustRoots roots(KeyRing({KovaPublicKey::FromSpki(testkit::TestKey::Release().Spki())}),
                         KeyRing({KovaPublicKey::FromSpki(testkit::TestKey::Status().Spki())}));
  // A fresh client for every run, as curl starts afresh: connections are set up inside the run.
  auto run_fetcher = [&] {
    HostClient host(nginx.BaseUrl(), 30s, nginx.CaFile());
    ReleaseFetcher fetcher({&host}, {&host}, roots, timers);
    std::atomic<std::int64_t> bytes{0};
    const Seconds took = RunParallel(entries.size(), s.parallel, [&](std::size_t i) {
      bytes += static_cast<std::int64_t>(fetcher.FetchChunkAsync(entries[i], {}).size());
    });
    if (bytes != s.count * s.size) std::exit(1);
    return took;
  };
  auto run_client = [&] {
    HostClient host(nginx.BaseUrl(), 30s, nginx.CaFile());
    return RunParallel(entries.size(), s.parallel, [&](std::size_t i) {
      host.FetchAsync("chunks/" + entries[i].id, ChunkTable::kMaxStoredSize, s.size, {});
    });
  };

  run_curl();  // warm-up: page cache, nginx workers
  // Alternating, so that every side sees the same machine load.
  std::vector<Seconds> curl_runs, fetcher_runs, client_runs;
  for (int r = 0; r < s.reps; ++r) {
    curl_runs.push_back(run_curl());
    fetcher_runs.push_back(run_fetcher());
    client_runs.push_back(run_client());
  }
  const Seconds curl_time = Median(curl_runs);
  const Seconds fetcher_time = Median(fetcher_runs);
  const Seconds client_time = Median(client_runs);

  const double mib = static_cast<double>(s.count * s.size) / (1 << 20);
  auto line = [&](const char* name, Seconds t) {
    std::printf("%-40s %8.3f s  %8.1f MiB/s\n", name, t.count(), mib / t.count());
  };
  std::printf("data: %lld chunks of %lld bytes (%.0f MiB), parallel %d, medians of %d\n",
              static_cast<long long>(s.count), static_cast<long long>(s.size), mib, s.parallel,
              s.reps);
  line("curl --parallel + openssl dgst", curl_time);
  line("launcher fetcher (verify + decode)", fetcher_time);
  line("launcher host client only", client_time);
  std::printf("ratio fetcher/curl throughput: %.2f\n", curl_time / fetcher_time);
  std::printf("ratio host client/curl throughput: %.2f\n", curl_time / client_time);
  return 0;
}

}  // namespace
}  // namespace kova::updater

int main(int argc, char** argv) { return kova::updater::Main(argc, argv); }
