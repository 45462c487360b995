// Full check of a generated client tree, for comparison with sha256sum over the same files (see
// checker_compare.sh).
//
//   checker_bench --write_tree=DIR [--large=3] [--large_mib=512] [--small=2000] [--small_kib=256]
//   checker_bench --check=DIR [--parallelism=N]      prints "<milliseconds> <bytes hashed>"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "base/crypto/crypto.h"
#include "base/files.h"
#include "testkit/release/canonical_writer.h"
#include "updater/client/client_checker.h"
#include "updater/documents/manifest.h"

namespace {

using kova::testkit::TkJson;
namespace fs = std::filesystem;

// Largest piece a file is cut into: 16 MiB (2^24 bytes), also written as the manifest's chunk_max.
// A 512 MiB file becomes 32 chunks, and a 256 KiB file becomes one chunk of 262144 bytes.
constexpr std::int64_t kChunkMax = 16777216;

// Returns the text after the first argument that starts with "--name=", or fallback when no
// argument does. "--check=/tmp/t" gives "/tmp/t", while "--check=" gives an empty string, which
// main treats as absent.
std::string Flag(int argc, char** argv, const std::string& name, const std::string& fallback) {
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return argv[i] + prefix.size();
  }
  return fallback;
}

// Writes one file of pseudo-random bytes and adds its entry and chunks to the manifest.
void WriteFile(const fs::path& root, const std::string& path, std::int64_t size,
               std::uint64_t seed, TkJson::Array& files, TkJson::Object& chunks) {
  fs::create_directories((root / path).parent_path());
  std::ofstream out(root / path, std::ios::binary);
  std::mt19937_64 random(seed);
  // Fed every chunk in order, so its digest is the SHA-256 of the whole file, while each chunk
  // gets its own hash as its id.
  kova::Sha256Hasher whole;
  TkJson::Array ids;
  for (std::int64_t at = 0; at < size; at += kChunkMax) {
    // The last chunk takes what remains: a 20 MiB file gives one chunk of 16 MiB and one of 4 MiB.
    std::string chunk(static_cast<std::size_t>(std::min(kChunkMax, size - at)), '\0');
    for (std::size_t i = 0; i + 8 <= chunk.size(); i += 8) {
      const std::uint64_t v = random();
      std::memcpy(chunk.data() + i, &v, 8);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    whole.Update(chunk);
    const std::string sha = kova::Sha256Hex(chunk);
    // The chunk table is keyed by hash, so chunks with identical bytes share one entry. Chunks are
    // stored raw, so size and raw_size match.
    chunks[sha] = TkJson()
                      .Set("codec", "raw")
                      .Set("size", static_cast<std::int64_t>(chunk.size()))
                      .Set("raw_size", static_cast<std::int64_t>(chunk.size()))
                      .Set("raw_sha256", sha);
    ids.emplace_back(sha);
  }
  const auto digest = whole.Finish();
  // The 32-byte digest is written as 64 lower-case hex characters. Files under system/ get the
  // protect tier and all others get art.
  files.push_back(TkJson()
                      .Set("path", path)
                      .Set("size", size)
                      .Set("sha256", kova::LowerHex(std::string_view(
                                         reinterpret_cast<const char*>(digest.data()), 32)))
                      .Set("tier", path.starts_with("system/") ? "protect" : "art")
                      .Set("chunks", std::move(ids)));
}

// Writes large files under system/ and small ones over 50 folders under maps/, all below
// dir/client, plus the manifest describing them in dir/manifest.json. The defaults give 1536 MiB
// plus 500 MiB.
int WriteTree(const fs::path& dir, int large, std::int64_t large_mib, int small,
              std::int64_t small_kib) {
  struct Spec {
    std::string path;
    std::int64_t size;
    std::uint64_t seed;
  };
  std::vector<Spec> specs;
  char name[64];
  for (int i = 0; i < large; ++i) {
    std::snprintf(name, sizeof name, "system/big%02d.dat", i);
    // Converts MiB to bytes: 512 << 20 = 536870912. Seeds counting from 1000 and 5000 keep each
    // file's content distinct while large stays below 4000.
    specs.push_back({name, large_mib << 20, 1000u + i});
  }
  for (int i = 0; i < small; ++i) {
    // i % 50 picks the folder, so file 123 becomes maps/m23/f00123.unr.
    std::snprintf(name, sizeof name, "maps/m%02d/f%05d.unr", i % 50, i);
    specs.push_back({name, small_kib << 10, 5000u + i});
  }
  // A manifest lists its files sorted by path.
  std::sort(specs.begin(), specs.end(),
            [](const Spec& a, const Spec& b) { return a.path < b.path; });
  TkJson::Array files;
  TkJson::Object chunks;
  for (const Spec& spec : specs) {
    WriteFile(dir / "client", spec.path, spec.size, spec.seed, files, chunks);
  }
  TkJson::Object o;
  o["format"] = 1;
  o["kind"] = "kova-client-manifest";
  o["version"] = 1;
  o["chunk_max"] = kChunkMax;
  o["chunks"] = std::move(chunks);
  o["files"] = std::move(files);
  std::ofstream(dir / "manifest.json", std::ios::binary) << TkJson(std::move(o)).Write();
  return 0;
}

// Only checker.Check is timed, not reading or parsing the manifest. Any reported problem fails the
// run, and only the first problem is printed.
int Check(const fs::path& dir, int parallelism) {
  const std::string bytes =
      kova::files::ReadFileCapped(dir / "manifest.json", kova::updater::KovaManifest::kMaxBytes);
  const auto manifest = kova::updater::KovaManifest::Parse(bytes);
  kova::updater::ClientChecker checker(dir / "client", parallelism);
  kova::updater::ArtMap art;
  const auto start = std::chrono::steady_clock::now();
  const auto report = checker.Check(manifest, kova::updater::CheckMode::Full, art, 0,
                                    [](std::int64_t) { return 0; }, kova::CancelToken::None());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  if (!report.problems.empty()) {
    std::fprintf(stderr, "unexpected problem: %s\n", report.problems[0].ToString().c_str());
    return 1;
  }
  std::printf("%lld %lld\n", static_cast<long long>(ms),
              static_cast<long long>(report.hashed_bytes));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --write_tree is tried first, so it wins when both modes are given. std::stoi and std::stoll
  // throw on non-numeric values, which ends the program.
  if (const std::string dir = Flag(argc, argv, "write_tree", ""); !dir.empty()) {
    return WriteTree(dir, std::stoi(Flag(argc, argv, "large", "3")),
                     std::stoll(Flag(argc, argv, "large_mib", "512")),
                     std::stoi(Flag(argc, argv, "small", "2000")),
                     std::stoll(Flag(argc, argv, "small_kib", "256")));
  }
  if (const std::string dir = Flag(argc, argv, "check", ""); !dir.empty()) {
    // hardware_concurrency may report 0, so at least one worker is used when --parallelism is
    // absent.
    const auto cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    return Check(dir, std::stoi(Flag(argc, argv, "parallelism", cores)));
  }
  std::fprintf(stderr, "usage: checker_bench --write_tree=DIR | --check=DIR [--parallelism=N]\n");
  return 2;
}
