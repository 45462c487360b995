/*
 * Parses and checks the signed launcher pointer in a fixed order: size cap, canonical JSON, exact
 * key sets, kind and format, chunk table and launcher object. It then checks that the chunk list
 * rebuilds exactly launcher.size bytes from table entries and uses every entry. Verify checks the
 * signature against the release keys before Parse sees the bytes. Every refusal is a
 * RefusedException whose text starts with "launcher pointer: ".
 */
#include "updater/documents/launcher_pointer.h"

#include <set>

#include "updater/documents/canonical_json.h"
#include "updater/documents/json_schema.h"
#include "updater/documents/kova_sign.h"

namespace kova::updater {
namespace {

// Never returns, so each schema or table helper given it as the error function stops at the first
// broken rule.
[[noreturn]] void Refuse(const std::string& text) { throw KovaPointer::Bad(text); }

}  // namespace

RefusedException KovaPointer::Bad(std::string_view text) {
  return RefusedException("launcher pointer: " + std::string(text));
}

LauncherPointer KovaPointer::Parse(std::string_view bytes) {
  // Checked before parsing, so an oversized document is never parsed; a document of exactly
  // kMaxBytes is still read.
  if (bytes.size() > kMaxBytes) Refuse("larger than 65536 bytes");
  const JsonValue doc = CanonicalJson::Parse(bytes, "launcher pointer");
  const Schema::ErrorFn error = &Refuse;
  // The first list names the required keys and the second the optional ones; a missing or unknown
  // key is refused.
  Schema::Keys(doc, "pointer", {"format", "kind", "chunk_max", "chunks", "launcher"},
               {"source_commit"}, error, KeyCheck::kNamed);
  const JsonValue& kind = doc["kind"];
  if (kind.Kind() != JsonKind::String || kind.Text() != "kova-launcher-pointer") {
    Refuse("kind is not 'kova-launcher-pointer'");
  }
  if (!ChunkTable::IsIntegerIn(doc["format"], 1, 1)) Refuse("format is not 1");
  LauncherPointer p;
  p.chunk_max_ = ChunkTable::ReadChunkMax(doc, error);
  p.source_commit_ = ChunkTable::ReadSourceCommit(doc, error);
  // The table is checked against chunk_max, so chunk_max has to be read first.
  const ChunkMap table = ChunkTable::Read(doc["chunks"], p.chunk_max_, error);

  const JsonValue& launcher = doc["launcher"];
  Schema::Keys(launcher, "launcher", {"version", "sha256", "size", "chunks"}, {}, error,
               KeyCheck::kNamed);
  // Version, hash and size are checked before the chunk list, so a document broken in several ways
  // reports the first of these.
  if (!ChunkTable::IsIntegerIn(launcher["version"], 1, ChunkTable::kMaxSafeInteger)) {
    Refuse("launcher.version must be an integer in 1..2^53-1");
  }
  if (!Schema::IsHex64(launcher["sha256"])) Refuse("launcher.sha256 is not 64 lower-case hex");
  if (!ChunkTable::IsIntegerIn(launcher["size"], 1, kMaxLauncherSize)) {
    Refuse("launcher.size is not in 1..536870912");
  }
  const JsonValue& ids = launcher["chunks"];
  if (ids.Kind() != JsonKind::Array || ids.Items().empty()) {
    Refuse("launcher.chunks must be a non-empty list");
  }
  p.version_ = launcher["version"].Int();
  p.sha256_ = launcher["sha256"].Utf8();
  p.size_ = launcher["size"].Int();

  std::set<std::string_view> used;
  std::int64_t sum = 0;
  const auto& items = ids.Items();
  p.chunks_.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A non-string id is treated as missing and refused like an unknown id.
    auto it = items[i].Kind() == JsonKind::String ? table.find(items[i].Utf8()) : table.end();
    const std::string name = "launcher.chunks[" + std::to_string(i) + "]";
    if (it == table.end()) Refuse(name + " is not in the chunk table");
    // Every chunk but the last must be exactly chunk_max raw bytes, and the last may be shorter.
    // With chunk_max 4096 and 9000 bytes, the chunks are 4096, 4096 and 808.
    if (i + 1 < items.size() && it->second.raw_size != p.chunk_max_) {
      Refuse(name + " is not the last and is not chunk_max long");
    }
    sum += it->second.raw_size;  // the document cap bounds the list: no overflow
    // Ids may repeat; the set only records which table entries the list reaches.
    used.insert(it->first);
    p.chunks_.push_back(it->second);
  }
  if (sum != p.size_) {
    Refuse("chunks add up to " + std::to_string(sum) + " bytes, launcher.size is " +
           std::to_string(p.size_));
  }
  // For example, a table of 4 entries of which 3 are used reports "1 chunk(s)".
  if (used.size() != table.size()) {
    Refuse(std::to_string(table.size() - used.size()) +
           " chunk(s) in the table are not part of the launcher");
  }
  return p;
}

LauncherPointer KovaPointer::Verify(std::string_view bytes, std::string_view signature,
                                    const KeyRing& release_keys) {
  // The signature must pass, under the context "launcher/pointer.sig", before the bytes are parsed
  // at all.
  WithContext("launcher/pointer.sig", [&] {
    return KovaSign::Verify(KovaSign::kPointerType, bytes, signature, release_keys, 1);
  });
  return Parse(bytes);
}

}  // namespace kova::updater
