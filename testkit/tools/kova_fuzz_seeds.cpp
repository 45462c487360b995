// Development tool: writes the seed corpora of the document fuzz targets from the release
// builder's output (real manifests, heads, pointers, world lists, signatures and zstd chunks),
// one small file per seed in <folder>/<target>/. The corpora are kept in fuzz/corpus/; rerun this
// when a document format changes.
//
//   kova_fuzz_seeds fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "testkit/release/head_builder.h"
#include "testkit/release/release_builder.h"

namespace {

using namespace kova;
namespace fs = std::filesystem;

class Corpus {
 public:
  explicit Corpus(fs::path root) : root_(std::move(root)) {}
  void Add(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path folder = root_ / PathFromUtf8(target);
    fs::create_directories(folder);
    std::ofstream(folder / PathFromUtf8(name), std::ios::binary) << bytes;
  }

 private:
  fs::path root_;
};

// Content that packs well, that does not, and one in between.
std::vector<testkit::FileSpec> SampleFiles() {
  std::string noise(6000, '\0');
  unsigned x = 7;
  for (char& c : noise) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i % 13) + " of the game text\n";
  return {{"system/l2.exe", "MZ" + noise.substr(0, 3000) + std::string(3000, '\0')},
          {"system/text.dat", text, "protect"},
          {"maps/a.unr", std::string(5000, 'm'), "art"},
          {"music/theme.ogg", noise, "art"}};
}

// Chunk decoder inputs: two bytes that set the entry's raw size (1 + value * 16), then the
// stored chunk. One seed is given the smallest such size that holds it, one a size too small.
std::string ChunkSeed(const testkit::BuiltChunk& chunk, bool fits) {
  const std::int64_t value = fits ? (chunk.raw_size + 14) / 16 : (chunk.raw_size / 2) / 16;
  return std::string{static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)} +
         chunk.stored;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kova_fuzz_seeds <corpus folder>\n");
    return 2;
  }
  Corpus corpus(PathFromUtf8(argv[1]));

  testkit::ManifestSpec spec;
  // The decoder target's raw sizes are 1 + 16 n: chunks of 4,097 bytes decode to exactly that.
  spec.chunk_max = 4097;
  spec.files = SampleFiles();
  spec.stream = "beta";
  const testkit::BuiltRelease release = testkit::BuildRelease(spec);
  testkit::HeadSpec head1;
  head1.manifest = release.Ref();
  testkit::HeadSpec head2 = head1;
  head2.format = 2;
  head2.next = release.Ref();
  head2.worlds = {{"aden", "up"}, {"giran", "maintenance"}};
  head2.stream = "beta";
  const std::string head_v1 = testkit::BuildHead(head1);
  const std::string head_v2 = testkit::BuildHead(head2);
  testkit::PointerSpec pointer_spec;
  pointer_spec.launcher = std::string(3000, 'L') + SampleFiles()[0].content;
  const testkit::BuiltPointer pointer = testkit::BuildPointer(pointer_spec);
  const std::string worlds = testkit::BuildWorldList();

  corpus.Add("manifest", "manifest.json", release.manifest);
  corpus.Add("head", "head-format1.json", head_v1);
  corpus.Add("head", "head-format2.json", head_v2);
  corpus.Add("pointer", "pointer.json", pointer.pointer);
  corpus.Add("world_list", "worlds.json", worlds);
  corpus.Add("envelope", "manifest.sig", release.signature);
  corpus.Add("envelope", "head.sig", testkit::SignHead(head_v2));
  corpus.Add("envelope", "pointer.sig", pointer.signature);
  const std::map<std::string, std::string> documents = {{"manifest.json", release.manifest},
                                                        {"head.json", head_v2},
                                                        {"pointer.json", pointer.pointer},
                                                        {"worlds.json", worlds}};
  for (const auto& [name, bytes] : documents) corpus.Add("canonical_json", name, bytes);

  int zstd = 0;
  for (const auto& [id, chunk] : release.chunks) {
    if (chunk.codec != "zstd") continue;
    const std::string name = "chunk-" + id.substr(0, 12);
    corpus.Add("chunk_decoder", name + "-fits", ChunkSeed(chunk, true));
    corpus.Add("chunk_decoder", name + "-too-large", ChunkSeed(chunk, false));
    ++zstd;
  }
  std::printf("%d zstd chunks seeded\n", zstd);
  return zstd > 0 ? 0 : 1;
}
