/*
 * Builds release manifests, launcher pointers and world lists as canonical bytes. AddChunks cuts
 * content into pieces of chunk_max bytes, picks a codec for each and files them in a table keyed
 * by the SHA-256 of the stored bytes; ChunkTableJson writes that table. BuildRelease and
 * BuildPointer assemble their documents, let the edit hook change the object last, and sign the
 * result with the default signers. The world list is returned unsigned.
 */
#include "testkit/release/release_builder.h"

#include <zstd.h>

#include <algorithm>
#include <stdexcept>

#include "testkit/release/envelope_writer.h"
#include "testkit/release/test_keys.h"

namespace kova::testkit {
namespace {

std::string Zstd(const std::string& raw) {
  // ZSTD_compressBound gives the largest possible output, so one call at level 3 is enough, and
  // the string is then cut to the actual size.
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::string Sha256Hex(const std::string& bytes) { return TkHex(TkSha256(bytes)); }

}  // namespace

std::vector<std::string> AddChunks(const std::string& content, std::int64_t chunk_max,
                                   ChunkCodec codec, std::map<std::string, BuiltChunk>& table) {
  std::vector<std::string> ids;
  const auto step = static_cast<std::size_t>(chunk_max);
  // chunk_max must be positive, since the loop advances by it; empty content yields no chunks, and
  // 10 bytes with chunk_max 4 give pieces of 4, 4 and 2 bytes.
  for (std::size_t at = 0; at < content.size(); at += step) {
    BuiltChunk chunk;
    const std::string raw = content.substr(at, step);
    chunk.raw_size = static_cast<std::int64_t>(raw.size());
    chunk.raw_sha256 = Sha256Hex(raw);
    std::string packed = codec == ChunkCodec::kRaw ? std::string() : Zstd(raw);
    // kAuto keeps zstd only when it is strictly smaller, and kRaw never calls the compressor.
    const bool use_zstd = codec == ChunkCodec::kZstd ||
                          (codec == ChunkCodec::kAuto && packed.size() < raw.size());
    chunk.codec = use_zstd ? "zstd" : "raw";
    chunk.stored = use_zstd ? std::move(packed) : raw;
    const std::string id = Sha256Hex(chunk.stored);
    // emplace keeps the first entry for an id already present, so repeated pieces share one table
    // entry while ids still lists each occurrence.
    table.emplace(id, std::move(chunk));
    ids.push_back(id);
  }
  return ids;
}

TkJson ChunkTableJson(const std::map<std::string, BuiltChunk>& table) {
  TkJson::Object o;
  for (const auto& [id, c] : table) {
    o[id] = TkJson()
                .Set("codec", c.codec)
                .Set("size", static_cast<std::int64_t>(c.stored.size()))
                .Set("raw_size", c.raw_size)
                .Set("raw_sha256", c.raw_sha256);
  }
  return o;
}

BuiltRelease BuildRelease(const ManifestSpec& spec) {
  BuiltRelease r;
  r.version = spec.version;
  // Sorts a copy, so the returned files follow path order rather than the spec's order.
  r.files = spec.files;
  // Byte order of UTF-8 is code-point order.
  std::sort(r.files.begin(), r.files.end(),
            [](const FileSpec& a, const FileSpec& b) { return a.path < b.path; });
  TkJson::Array files;
  for (const FileSpec& f : r.files) {
    TkJson::Array ids;
    // All files add to the one table in r.chunks, so a piece shared by two files is stored once.
    for (std::string& id : AddChunks(f.content, spec.chunk_max, spec.codec, r.chunks)) {
      ids.emplace_back(std::move(id));
    }
    files.push_back(TkJson()
                        .Set("path", f.path)
                        .Set("size", static_cast<std::int64_t>(f.content.size()))
                        .Set("sha256", Sha256Hex(f.content))
                        .Set("tier", f.tier)
                        .Set("chunks", std::move(ids)));
  }
  TkJson::Object o;
  o["format"] = 1;
  o["kind"] = "kova-client-manifest";
  o["version"] = spec.version;
  o["chunk_max"] = spec.chunk_max;
  o["chunks"] = ChunkTableJson(r.chunks);
  o["files"] = std::move(files);
  if (spec.source_commit) o["source_commit"] = *spec.source_commit;
  if (spec.stream) o["stream"] = *spec.stream;
  // The hook sees the full object, so it can drop, add or retype any field before signing.
  if (spec.edit) spec.edit(o);
  r.manifest = TkJson(std::move(o)).Write();
  r.signature = WriteEnvelope(kManifestType, r.manifest);
  // The hash of the manifest bytes names it on the host, as manifests/<sha256>.json.
  r.sha256 = Sha256Hex(r.manifest);
  return r;
}

BuiltPointer BuildPointer(const PointerSpec& spec) {
  BuiltPointer p;
  TkJson::Array ids;
  for (std::string& id : AddChunks(spec.launcher, spec.chunk_max, spec.codec, p.chunks)) {
    ids.emplace_back(std::move(id));
  }
  TkJson::Object o;
  o["format"] = 1;
  o["kind"] = "kova-launcher-pointer";
  o["chunk_max"] = spec.chunk_max;
  o["chunks"] = ChunkTableJson(p.chunks);
  o["launcher"] = TkJson()
                      .Set("version", spec.version)
                      .Set("sha256", Sha256Hex(spec.launcher))
                      .Set("size", static_cast<std::int64_t>(spec.launcher.size()))
                      .Set("chunks", std::move(ids));
  if (spec.source_commit) o["source_commit"] = *spec.source_commit;
  if (spec.edit) spec.edit(o);
  p.pointer = TkJson(std::move(o)).Write();
  // Signed by the default signers from EnvelopeOptions, the release key, under the pointer type.
  p.signature = WriteEnvelope(kPointerType, p.pointer);
  return p;
}

std::string BuildWorldList(const WorldListSpec& spec) {
  TkJson::Array worlds;
  for (const WorldSpec& w : spec.worlds) {
    worlds.push_back(TkJson().Set("id", w.id).Set("name", w.name).Set("server_id", w.server_id));
  }
  TkJson::Object o;
  o["format"] = 1;
  o["kind"] = "kova-worlds";
  o["worlds"] = std::move(worlds);
  if (spec.edit) spec.edit(o);
  // The world list is returned without a signature.
  return TkJson(std::move(o)).Write();
}

}  // namespace kova::testkit
