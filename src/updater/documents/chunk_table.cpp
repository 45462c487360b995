/*
 * Checks the chunk-table fields shared by manifests and the launcher pointer and reports each
 * violation through the caller's error function. ReadChunkMax and ReadSourceCommit read single
 * top-level fields. Read turns each member of the chunks object into a ChunkEntry and uses the
 * chunk_max read earlier as the bound for raw_size. Raise throws if the error function returns, so
 * every failed check ends the read.
 */
#include "updater/documents/chunk_table.h"

#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

[[noreturn]] void Raise(const Schema::ErrorFn& error, const std::string& message) {
  error(message);
  throw RefusedException(message);  // an error function must throw; refuse anyway
}

}  // namespace

// The kind is checked first, so Int() is only read from an integer node; both bounds are
// inclusive.
bool ChunkTable::IsIntegerIn(const JsonValue& value, std::int64_t min, std::int64_t max) noexcept {
  return value.Kind() == JsonKind::Integer && value.Int() >= min && value.Int() <= max;
}

std::int64_t ChunkTable::ReadChunkMax(const JsonValue& doc, const Schema::ErrorFn& error) {
  const JsonValue& v = doc["chunk_max"];
  // A power of two has one bit set, so v & (v - 1) is zero: 4096 & 4095 is 0, but 6144 & 6143 is
  // 4096 and is refused.
  if (!IsIntegerIn(v, kMinChunkMax, kMaxChunkMax) || (v.Int() & (v.Int() - 1)) != 0) {
    Raise(error, "chunk_max must be a power of two in 4096..16777216");
  }
  return v.Int();
}

std::optional<std::string> ChunkTable::ReadSourceCommit(const JsonValue& doc,
                                                        const Schema::ErrorFn& error) {
  const JsonValue* v = doc.Find("source_commit");
  // An absent key is not an error; a present one must be a 40-digit hex string.
  if (v == nullptr) return std::nullopt;
  if (v->Kind() != JsonKind::String || !Schema::IsHex(std::string_view(v->Text()), 40)) {
    Raise(error, "source_commit must be a 40-hex git commit");
  }
  return v->Utf8();
}

ChunkMap ChunkTable::Read(const JsonValue& chunks, std::int64_t chunk_max,
                          const Schema::ErrorFn& error) {
  if (chunks.Kind() != JsonKind::Object) Raise(error, "chunks is not an object");
  ChunkMap table;
  for (const auto& [key, chunk] : chunks.Members()) {
    if (!Schema::IsHex(std::string_view(key), 64)) {
      Raise(error, "chunk id is not 64 lower-case hex");
    }
    ChunkEntry entry;
    entry.id = key.View();  // ASCII, checked above
    // "chunk <first 16 hex digits>", kept on the stack: it is only read when refusing.
    char name_buffer[22] = {'c', 'h', 'u', 'n', 'k', ' '};
    // "chunk " plus the first 16 id digits fill all 22 bytes, e.g. "chunk 0123456789abcdef"; the
    // id was checked to be 64 digits, so the copy always finds 16.
    entry.id.copy(name_buffer + 6, 16);
    const std::string_view name(name_buffer, sizeof name_buffer);
    Schema::Keys(chunk, name, {"codec", "size", "raw_size", "raw_sha256"}, {}, error,
                 KeyCheck::kNamed);
    auto bad = [&](std::string_view text) {
      Raise(error, std::string(name) + ": " + std::string(text));
    };
    const JsonValue& codec = chunk["codec"];
    if (codec.Kind() != JsonKind::String || !(codec.Text() == "zstd" || codec.Text() == "raw")) {
      bad("unknown codec");
    }
    entry.codec = codec.Text();
    const JsonValue& size = chunk["size"];
    const JsonValue& raw_size = chunk["raw_size"];
    // Kinds are checked before ranges, so a non-integer size gets this message instead of a range
    // message.
    if (size.Kind() != JsonKind::Integer || raw_size.Kind() != JsonKind::Integer) {
      bad("sizes must be integers");
    }
    if (!IsIntegerIn(raw_size, 1, chunk_max)) bad("raw_size outside 1..chunk_max");
    if (!IsIntegerIn(size, 1, kMaxStoredSize)) bad("stored size outside 1..host limit");
    if (!Schema::IsHex64(chunk["raw_sha256"])) bad("raw_sha256 is not 64 lower-case hex");
    entry.size = size.Int();
    entry.raw_size = raw_size.Int();
    entry.raw_sha256 = chunk["raw_sha256"].Text();
    // A raw chunk's stored bytes are its decoded bytes, so their lengths and hashes must agree.
    if (entry.codec == "raw" && (entry.size != entry.raw_size || entry.id != entry.raw_sha256)) {
      bad("a raw chunk must have size == raw_size and id == raw_sha256");
    }
    // A zstd chunk with 1000 stored bytes and a raw_size of 1000 is refused; compression must save
    // at least one byte.
    if (entry.codec == "zstd" && entry.size >= entry.raw_size) {
      bad("a zstd chunk must be smaller than its raw size");
    }
    // Keys arrive sorted in any canonical document, so each lands at the end.
    std::string id = entry.id;
    table.emplace_hint(table.end(), std::move(id), std::move(entry));
  }
  return table;
}

}  // namespace kova::updater
