// The chunk table shared by client manifests and the launcher pointer: chunk id -> how the chunk
// is stored and what it decodes to. Both documents refuse through their own error function, so
// the texts here are the rule's own and the caller adds any prefix.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "updater/documents/json_schema.h"
#include "updater/documents/json_value.h"

namespace kova::updater {

struct ChunkEntry {
  std::string id;          // 64 lower-case hex: SHA-256 of the stored bytes
  std::string codec;       // "raw" or "zstd"
  std::int64_t size = 0;   // stored bytes as served
  std::int64_t raw_size = 0;
  std::string raw_sha256;  // 64 lower-case hex: SHA-256 of the decoded bytes
};

using ChunkMap = std::map<std::string, ChunkEntry, std::less<>>;

class ChunkTable {
 public:
  static constexpr std::int64_t kMinChunkMax = 4096;
  static constexpr std::int64_t kMaxChunkMax = 16777216;
  // The most stored bytes a content host serves for one chunk.
  static constexpr std::int64_t kMaxStoredSize = 26214400;
  static constexpr std::int64_t kMaxSafeInteger = (std::int64_t{1} << 53) - 1;

  // "chunk_max": an integer power of two in 4096..16777216.
  static std::int64_t ReadChunkMax(const JsonValue& doc, const Schema::ErrorFn& error);
  // "source_commit" when present: 40 lower-case hex; none when absent.
  static std::optional<std::string> ReadSourceCommit(const JsonValue& doc,
                                                     const Schema::ErrorFn& error);
  // The "chunks" object, each member checked in document order.
  static ChunkMap Read(const JsonValue& chunks, std::int64_t chunk_max,
                       const Schema::ErrorFn& error);

  // An integer node within [min, max].
  static bool IsIntegerIn(const JsonValue& value, std::int64_t min, std::int64_t max) noexcept;
};

}  // namespace kova::updater
