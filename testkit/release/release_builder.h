// Client releases and launcher pointers for tests: files are cut into chunks of chunk_max raw
// bytes, stored raw or as one zstd frame (level 3), identical chunks stored once. The tier of
// each file is given by the test, never taken from the product's tier table.
//
//   ManifestSpec spec;
//   spec.files = {{"system/l2.exe", "MZ..."}, {"maps/a.unr", big, "art"}};
//   BuiltRelease r = BuildRelease(spec);   // r.manifest, r.signature, r.chunks, r.sha256
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testkit/release/canonical_writer.h"
#include "testkit/release/head_builder.h"

namespace kova::testkit {

enum class ChunkCodec { kRaw, kZstd, kAuto };  // auto: zstd when it is smaller

struct FileSpec {
  std::string path;
  std::string content;
  std::string tier = "protect";
};

struct ManifestSpec {
  std::int64_t version = 1;
  std::int64_t chunk_max = 4096;
  ChunkCodec codec = ChunkCodec::kAuto;
  std::vector<FileSpec> files = {{"system/l2.exe", "MZ the game"}};  // sorted when written
  std::optional<std::string> source_commit;
  std::optional<std::string> stream;
  std::function<void(TkJson::Object&)> edit;
};

struct BuiltChunk {
  std::string stored;  // the bytes a content host serves
  std::string codec;
  std::int64_t raw_size = 0;
  std::string raw_sha256;
};

struct BuiltRelease {
  std::string manifest;   // bytes
  std::string signature;  // by the release key
  std::string sha256;     // of the manifest bytes, lower-case hex
  std::int64_t version = 0;
  std::map<std::string, BuiltChunk> chunks;  // chunk id -> chunk
  std::vector<FileSpec> files;               // sorted by path
  ReleaseRefSpec Ref() const { return {sha256, static_cast<std::int64_t>(manifest.size()), version}; }
};

// Cuts `content` into chunks, adds them to `table` and returns their ids in order.
std::vector<std::string> AddChunks(const std::string& content, std::int64_t chunk_max,
                                   ChunkCodec codec, std::map<std::string, BuiltChunk>& table);
TkJson ChunkTableJson(const std::map<std::string, BuiltChunk>& table);

BuiltRelease BuildRelease(const ManifestSpec& spec = {});

struct PointerSpec {
  std::int64_t version = 2;
  std::string launcher = std::string(10000, 'L');
  std::int64_t chunk_max = 4096;
  ChunkCodec codec = ChunkCodec::kAuto;
  std::optional<std::string> source_commit;
  std::function<void(TkJson::Object&)> edit;
};

struct BuiltPointer {
  std::string pointer;    // bytes
  std::string signature;  // by the release key
  std::map<std::string, BuiltChunk> chunks;
};

BuiltPointer BuildPointer(const PointerSpec& spec = {});

struct WorldSpec {
  std::string id;
  std::string name;
  std::int64_t server_id = 1;
};

struct WorldListSpec {
  std::vector<WorldSpec> worlds = {{"aden", "Aden", 1}, {"giran", "Giran", 2}};
  std::function<void(TkJson::Object&)> edit;
};

std::string BuildWorldList(const WorldListSpec& spec = {});

}  // namespace kova::testkit
