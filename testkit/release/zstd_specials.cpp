/*
 * Builds chunk fixtures: the stored bytes plus the ChunkEntry a manifest would carry for them.
 * Good chunks come from ZstdFrame; malformed ones either edit a good frame's bytes or entry, or
 * write a frame header and blocks byte by byte. Every entry comes from EntryFor, which fills it
 * from SHA-256 hex of the stored bytes, the codec, both sizes and SHA-256 hex of the intended raw
 * bytes, so an entry describes what a decoder should yield even when the stored bytes cannot yield
 * it.
 */
#include "testkit/release/zstd_specials.h"

#include <zstd.h>

#include <algorithm>
#include <stdexcept>

#include "testkit/release/test_keys.h"

namespace kova::testkit {
namespace {

// The zstd frame and skippable-frame magic numbers, written little-endian by PutLe.
constexpr std::uint32_t kFrameMagic = 0xFD2FB528;
constexpr std::uint32_t kSkippableMagic = 0x184D2A50;
// The largest block payload a zstd frame allows, 128 KiB; WideWindowChunk splits its input at this
// size.
constexpr std::size_t kMaxBlock = 128 * 1024;

// Appends the low `bytes` bytes of value, least significant first; 0x184D2A50 with 4 gives 50 2A
// 4D 18.
void PutLe(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes Join(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  Bytes out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

std::string Sha256HexOf(std::span<const std::uint8_t> data) {
  return TkHex(TkSha256(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
}

Bytes SampleBytes(std::size_t size, std::uint32_t seed) {
  static constexpr std::string_view kWords[] = {"terrain ", "actor ", "mesh ", "texture ",
                                               "sound ",   "voice ", "map ",  "system "};
  Bytes out;
  out.reserve(size);
  std::uint32_t state = seed * 2654435761u + 1;
  while (out.size() < size) {
    state = state * 1664525u + 1013904223u;
    // state>>28 is the top 4 bits, 0..15, so 11 of the 16 outcomes append a word and the other 5
    // one noise byte; three further bits pick one of the 8 words.
    if ((state >> 28) < 11) {
      auto word = kWords[(state >> 16) & 7];
      out.insert(out.end(), word.begin(), word.end());
    } else {
      out.push_back(static_cast<std::uint8_t>(state >> 8));
    }
  }
  // A word can overshoot size by up to 7 bytes ("texture " is 8), so the tail is cut back to
  // exactly size.
  out.resize(size);
  return out;
}

Bytes ZstdFrame(std::span<const std::uint8_t> raw, int level, bool with_content_size) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, with_content_size ? 1 : 0);
  // ZSTD_compressBound is the worst-case output size, so compression cannot run out of room; the
  // buffer is then trimmed to the real length.
  Bytes out(ZSTD_compressBound(raw.size()));
  const std::size_t n = ZSTD_compress2(ctx, out.data(), out.size(), raw.data(), raw.size());
  ZSTD_freeCCtx(ctx);
  // The context is freed before the error check, so a throw does not leak it.
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

updater::ChunkEntry EntryFor(std::span<const std::uint8_t> stored,
                             std::span<const std::uint8_t> raw, std::string codec) {
  return updater::ChunkEntry{Sha256HexOf(stored), std::move(codec),
                             static_cast<std::int64_t>(stored.size()),
                             static_cast<std::int64_t>(raw.size()), Sha256HexOf(raw)};
}

ChunkFixture RawChunk(std::span<const std::uint8_t> raw) {
  // For a raw chunk the stored bytes are the raw bytes, so both hashes and both sizes in the entry
  // are equal.
  return {Bytes(raw.begin(), raw.end()), EntryFor(raw, raw, "raw")};
}

ChunkFixture ZstdChunk(std::span<const std::uint8_t> raw, int level) {
  Bytes stored = ZstdFrame(raw, level);
  auto entry = EntryFor(stored, raw, "zstd");
  return {std::move(stored), std::move(entry)};
}

ChunkFixture SkippableFrameChunk(std::span<const std::uint8_t> payload) {
  Bytes stored;
  PutLe(stored, kSkippableMagic, 4);
  // The size field counts only the payload, not the 8 header bytes.
  PutLe(stored, payload.size(), 4);
  stored.insert(stored.end(), payload.begin(), payload.end());
  // The entry names the payload as the raw bytes, though a skippable frame decodes to nothing.
  auto entry = EntryFor(stored, payload, "zstd");
  return {std::move(stored), std::move(entry)};
}

ChunkFixture WideWindowChunk(std::span<const std::uint8_t> raw) {
  Bytes stored;
  PutLe(stored, kFrameMagic, 4);
  stored.push_back(0x00);       // descriptor: no content size, not single segment, no checksum
  stored.push_back(18u << 3);   // window descriptor: exponent 18, mantissa 0 -> 2^28 bytes
  // A do-while, so an empty input still emits one last, zero-length raw block and the frame is
  // complete.
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(kMaxBlock, raw.size() - at);
    const bool last = at + n == raw.size();
    // Bit 0 marks the last block, bits 1-2 left zero select a raw block, and the size sits above
    // them; 5 bytes in the last block give (5<<3)|1 = 41.
    PutLe(stored, (n << 3) | (last ? 1 : 0), 3);  // raw block header
    stored.insert(stored.end(), raw.begin() + at, raw.begin() + at + n);
    at += n;
  } while (at < raw.size());
  auto entry = EntryFor(stored, raw, "zstd");
  return {std::move(stored), std::move(entry)};
}

ChunkFixture TrailingBytesChunk(std::span<const std::uint8_t> raw, std::size_t extra_bytes) {
  Bytes stored = ZstdFrame(raw);
  // Zero bytes go after the frame; the entry still describes only the original raw bytes.
  stored.resize(stored.size() + extra_bytes, 0);
  auto entry = EntryFor(stored, raw, "zstd");
  return {std::move(stored), std::move(entry)};
}

ChunkFixture TwoFramesChunk(std::span<const std::uint8_t> first,
                            std::span<const std::uint8_t> second) {
  Bytes stored = Join(ZstdFrame(first), ZstdFrame(second));
  // The raw hash and size cover first followed by second, as a decoder that accepted both frames
  // would produce.
  auto entry = EntryFor(stored, Join(first, second), "zstd");
  return {std::move(stored), std::move(entry)};
}

ChunkFixture RawSizeOffChunk(std::span<const std::uint8_t> raw, int delta,
                             bool with_content_size) {
  Bytes stored = ZstdFrame(raw, 3, with_content_size);
  auto entry = EntryFor(stored, raw, "zstd");
  // Only raw_size changes; with with_content_size false the frame has no length of its own, so the
  // mismatch shows only while decoding.
  entry.raw_size += delta;
  return {std::move(stored), std::move(entry)};
}

ChunkFixture TruncatedChunk(std::span<const std::uint8_t> raw, std::size_t cut_bytes) {
  Bytes stored = ZstdFrame(raw);
  // min keeps the cut from exceeding the frame; cutting its whole length or more leaves stored
  // empty.
  stored.resize(stored.size() - std::min(cut_bytes, stored.size()));
  auto entry = EntryFor(stored, raw, "zstd");
  return {std::move(stored), std::move(entry)};
}

ChunkFixture WithFlippedByte(ChunkFixture chunk, std::size_t at) {
  // at() throws std::out_of_range when the index is past the end; XOR with 0x01 flips only the
  // lowest bit.
  chunk.stored.at(at) ^= 0x01;
  return chunk;
}

}  // namespace kova::testkit
