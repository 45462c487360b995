// Chunk verify (SHA-256) and decode throughput.
//
//   chunk_bench                              the in-memory benchmarks below
//   chunk_bench --write_chunks=DIR [--count=N --raw_size=BYTES --level=L]
//                                            writes N zstd chunks (DIR/<id>.zst), their raw
//                                            bytes (DIR/<id>.raw) and DIR/entries.tsv
//   chunk_bench --chunk_dir=DIR              adds BM_VerifyAndDecodeDir over those chunks
//
// bench/chunk_compare.sh uses the last two to compare with sha256sum and zstd -d.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "testkit/release/zstd_specials.h"
#include "updater/documents/chunk_codec.h"

namespace {

using kova::testkit::Bytes;
using kova::testkit::ChunkFixture;
using kova::updater::ChunkCodec;
using kova::updater::ChunkEntry;

// 4 MiB (4 << 20 = 4194304 bytes) of sample input for each in-memory benchmark, and the default
// --raw_size.
constexpr std::size_t kChunkRaw = 4 << 20;

// A function-local static, so the zstd fixture is built once on first use and shared by BM_Decode
// and BM_VerifyAndDecode, outside their timed loops.
const ChunkFixture& Zstd() {
  static const ChunkFixture chunk = kova::testkit::ZstdChunk(kova::testkit::SampleBytes(kChunkRaw));
  return chunk;
}

void BM_Sha256(benchmark::State& state) {
  // The sample bytes are made before the loop, so only hashing is timed; throughput counts 4194304
  // bytes per iteration.
  const Bytes raw = kova::testkit::SampleBytes(kChunkRaw);
  const std::string_view view(reinterpret_cast<const char*>(raw.data()), raw.size());
  for (auto _ : state) benchmark::DoNotOptimize(kova::Sha256Hex(view));
  state.SetBytesProcessed(state.iterations() * raw.size());
}
BENCHMARK(BM_Sha256);

void BM_Decode(benchmark::State& state) {
  const ChunkFixture& chunk = Zstd();
  for (auto _ : state) benchmark::DoNotOptimize(ChunkCodec::Decode(chunk.stored, chunk.entry));
  // Counted in raw, decoded bytes, so decode and verify figures compare with BM_Sha256 over the
  // same 4 MiB.
  state.SetBytesProcessed(state.iterations() * chunk.entry.raw_size);
}
BENCHMARK(BM_Decode);

void BM_VerifyAndDecode(benchmark::State& state) {
  const ChunkFixture& chunk = Zstd();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ChunkCodec::VerifyAndDecode(chunk.stored, chunk.entry));
  }
  state.SetBytesProcessed(state.iterations() * chunk.entry.raw_size);
}
BENCHMARK(BM_VerifyAndDecode);

void BM_VerifyRaw(benchmark::State& state) {
  // Makes the same call as BM_VerifyAndDecode, but on a chunk built by RawChunk instead of
  // ZstdChunk, so the two figures differ only in the stored form. This fixture is built for each
  // benchmark run, not cached.
  const ChunkFixture chunk = kova::testkit::RawChunk(kova::testkit::SampleBytes(kChunkRaw));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ChunkCodec::VerifyAndDecode(chunk.stored, chunk.entry));
  }
  state.SetBytesProcessed(state.iterations() * chunk.entry.raw_size);
}
BENCHMARK(BM_VerifyRaw);

void BM_Compress(benchmark::State& state) {
  const Bytes raw = kova::testkit::SampleBytes(kChunkRaw);
  for (auto _ : state) benchmark::DoNotOptimize(ChunkCodec::Compress(raw));
  // Throughput counts input bytes, not the compressed size.
  state.SetBytesProcessed(state.iterations() * raw.size());
}
BENCHMARK(BM_Compress);

// Returns the value after "--name=", or an empty string when the flag is absent or empty; callers
// treat an empty string as the default.
std::string FlagValue(int argc, char** argv, std::string_view name) {
  const std::string prefix = "--" + std::string(name) + "=";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with(prefix)) return arg.substr(prefix.size());
  }
  return "";
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file through stream iterators; a file that cannot be opened yields empty bytes.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each chunk's id names its .zst and .raw files. entries.tsv gets one tab-separated line per
// chunk: id, stored size, raw size and raw SHA-256.
int WriteChunks(const std::filesystem::path& dir, int count, std::size_t raw_size, int level) {
  std::filesystem::create_directories(dir);
  std::ofstream entries(dir / "entries.tsv");
  for (int i = 0; i < count; ++i) {
    // Seed i + 1 makes every chunk's content different, and the same from one run to the next.
    const Bytes raw = kova::testkit::SampleBytes(raw_size, static_cast<std::uint32_t>(i + 1));
    const Bytes stored = kova::testkit::ZstdFrame(raw, level);
    const ChunkEntry entry = kova::testkit::EntryFor(stored, raw, "zstd");
    WriteFile(dir / (entry.id + ".zst"), stored);
    WriteFile(dir / (entry.id + ".raw"), raw);
    entries << entry.id << '\t' << entry.size << '\t' << entry.raw_size << '\t' << entry.raw_sha256
            << '\n';
  }
  return 0;
}

// Reads entries.tsv back line by line, stopping at its end or at the first line that fails to
// parse. Each chunk's stored bytes come from <id>.zst.
std::vector<std::pair<Bytes, ChunkEntry>> LoadChunks(const std::filesystem::path& dir) {
  std::vector<std::pair<Bytes, ChunkEntry>> chunks;
  std::ifstream entries(dir / "entries.tsv");
  ChunkEntry entry;
  // Set once and reused for every line, since WriteChunks writes only zstd chunks.
  entry.codec = "zstd";
  while (entries >> entry.id >> entry.size >> entry.raw_size >> entry.raw_sha256) {
    chunks.emplace_back(ReadFile(dir / (entry.id + ".zst")), entry);
  }
  return chunks;
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::string dir = FlagValue(argc, argv, "write_chunks"); !dir.empty()) {
    const std::string count = FlagValue(argc, argv, "count");
    const std::string raw_size = FlagValue(argc, argv, "raw_size");
    const std::string level = FlagValue(argc, argv, "level");
    // Defaults: 32 chunks of 4 MiB raw at zstd level 19.
    return WriteChunks(dir, count.empty() ? 32 : std::stoi(count),
                       raw_size.empty() ? kChunkRaw : std::stoul(raw_size),
                       level.empty() ? 19 : std::stoi(level));
  }
  // One whole process, as the compare script times the tools: read every chunk file, verify
  // and decode it, then exit.
  if (const std::string dir = FlagValue(argc, argv, "verify_dir"); !dir.empty()) {
    std::int64_t raw = 0;
    for (const auto& [stored, entry] : LoadChunks(dir)) {
      raw += static_cast<std::int64_t>(ChunkCodec::VerifyAndDecode(stored, entry).size());
    }
    std::printf("%lld raw bytes\n", static_cast<long long>(raw));
    // Exits 2 when nothing was decoded, such as with an empty or missing entries.tsv, so the
    // caller sees a failed run.
    return raw > 0 ? 0 : 2;
  }
  std::vector<std::pair<Bytes, ChunkEntry>> chunks;
  if (const std::string dir = FlagValue(argc, argv, "chunk_dir"); !dir.empty()) {
    chunks = LoadChunks(dir);
    if (chunks.empty()) {
      std::cerr << "no chunks in " << dir << "\n";
      return 2;
    }
    // The lambda holds chunks by reference; they live in main until RunSpecifiedBenchmarks
    // returns.
    benchmark::RegisterBenchmark("BM_VerifyAndDecodeDir", [&chunks](benchmark::State& state) {
      std::int64_t bytes = 0;
      for (auto _ : state) {
        for (const auto& [stored, entry] : chunks) {
          benchmark::DoNotOptimize(ChunkCodec::VerifyAndDecode(stored, entry));
          // Bytes add up over all iterations and the whole set, so the total handed to
          // SetBytesProcessed gives throughput across every chunk.
          bytes += entry.raw_size;
        }
      }
      state.SetBytesProcessed(bytes);
    })->Unit(benchmark::kMillisecond);
  }
  // Our own flags are left for the library to ignore.
  std::vector<char*> args;
  // argv[0] never starts with these prefixes, so it is kept, as Initialize expects the program
  // name first.
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!arg.starts_with("--write_chunks=") && !arg.starts_with("--chunk_dir=") &&
        !arg.starts_with("--count=") && !arg.starts_with("--raw_size=") &&
        !arg.starts_with("--level=")) {
      args.push_back(argv[i]);
    }
  }
  int arg_count = static_cast<int>(args.size());
  benchmark::Initialize(&arg_count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
