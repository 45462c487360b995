// Parsing and checking a client manifest of 100,000 files, the size of a large client release.
// Run: build/release/bench/manifest_bench --benchmark_repetitions=5
// On a shared machine read the CPU column: the wall column includes time spent waiting to run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/reference_canonical_json.h"
#include "testkit/release/canonical_writer.h"
#include "updater/documents/canonical_json.h"
#include "updater/documents/manifest.h"

namespace {

using kova::testkit::TkJson;

// 100,000 files of one 100-byte chunk each, across the protect and art folders; the chunk ids
// are distinct so the table holds 100,000 entries too. Laid out by hand: hashing real content
// would only slow the set-up.
std::string BigManifest() {
  std::vector<std::string> paths;
  char text[80];
  for (int i = 0; i < 100000; ++i) {
    std::snprintf(text, sizeof text, "%s/folder%03d/file%06d.dat", i % 2 ? "textures" : "system",
                  i % 997, i);
    paths.emplace_back(text);
  }
  std::sort(paths.begin(), paths.end());  // byte order of ASCII is code-point order
  TkJson::Object chunks;
  TkJson::Array files;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::snprintf(text, sizeof text, "%064zx", i + 1);
    chunks[text] = TkJson()
                       .Set("codec", "zstd")
                       .Set("size", 50)
                       .Set("raw_size", 100)
                       .Set("raw_sha256", std::string(64, 'b'));
    files.push_back(TkJson()
                        .Set("path", paths[i])
                        .Set("size", 100)
                        .Set("sha256", std::string(64, 'c'))
                        .Set("tier", paths[i].starts_with("system/") ? "protect" : "art")
                        .Set("chunks", TkJson::Array{std::string(text)}));
  }
  TkJson::Object doc;
  doc["format"] = 1;
  doc["kind"] = "kova-client-manifest";
  doc["version"] = 1;
  doc["chunk_max"] = 4096;
  doc["chunks"] = std::move(chunks);
  doc["files"] = std::move(files);
  return TkJson(std::move(doc)).Write();
}

void BM_ParseManifest100k(benchmark::State& state) {
  static const std::string bytes = BigManifest();
  for (auto _ : state) {
    kova::updater::Manifest m = kova::updater::KovaManifest::Parse(bytes);
    benchmark::DoNotOptimize(m.Files().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
  state.counters["files"] = 100000;
}
BENCHMARK(BM_ParseManifest100k)->Unit(benchmark::kMillisecond);

// The canonical JSON reading alone, to show what the manifest rules add on top of it.
void BM_CanonicalJson100k(benchmark::State& state) {
  static const std::string bytes = BigManifest();
  for (auto _ : state) {
    kova::updater::JsonValue doc = kova::updater::CanonicalJson::Parse(bytes, "manifest");
    benchmark::DoNotOptimize(&doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_CanonicalJson100k)->Unit(benchmark::kMillisecond);

// The plain reference reader (grammar, then a re-encoding to prove canonical form), read in the
// same process from the same bytes: the before figure of the reader.
void BM_ReferenceJson100k(benchmark::State& state) {
  static const std::string bytes = BigManifest();
  for (auto _ : state) {
    kova::updater::JsonValue doc = kova::fuzzref::ReferenceParse(bytes, "manifest");
    benchmark::DoNotOptimize(&doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ReferenceJson100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
