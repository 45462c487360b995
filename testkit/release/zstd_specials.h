// Hand-made chunks for codec tests: well-formed raw and zstd chunks, and zstd streams that a
// decoder must refuse (skippable frame, oversized window, trailing bytes, two frames, wrong raw
// size, truncation). Each comes with the chunk entry a manifest would carry for it; ids and
// hashes are computed here, independently of the product's code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "updater/documents/manifest.h"

namespace kova::testkit {

using Bytes = std::vector<std::uint8_t>;

struct ChunkFixture {
  Bytes stored;
  updater::ChunkEntry entry;
};

std::string Sha256HexOf(std::span<const std::uint8_t> data);

// Deterministic, moderately compressible bytes (text-like runs mixed with noise).
Bytes SampleBytes(std::size_t size, std::uint32_t seed = 1);

// One zstd frame of raw at the given level; with_content_size false leaves the frame's content
// size out, so a decoder learns the raw length only by decoding.
Bytes ZstdFrame(std::span<const std::uint8_t> raw, int level = 3, bool with_content_size = true);

// The entry that describes stored bytes decoding to raw.
updater::ChunkEntry EntryFor(std::span<const std::uint8_t> stored,
                             std::span<const std::uint8_t> raw, std::string codec);

ChunkFixture RawChunk(std::span<const std::uint8_t> raw);
ChunkFixture ZstdChunk(std::span<const std::uint8_t> raw, int level = 3);

// A skippable frame (magic 0x184D2A50) holding payload, and nothing else.
ChunkFixture SkippableFrameChunk(std::span<const std::uint8_t> payload);
// A valid frame whose header asks for a 256 MiB window (raw blocks, no content size).
ChunkFixture WideWindowChunk(std::span<const std::uint8_t> raw);
// A good frame followed by extra_bytes zero bytes.
ChunkFixture TrailingBytesChunk(std::span<const std::uint8_t> raw, std::size_t extra_bytes = 1);
// Two whole frames back to back; the entry describes their joined raw bytes.
ChunkFixture TwoFramesChunk(std::span<const std::uint8_t> first,
                            std::span<const std::uint8_t> second);
// A good frame whose entry declares raw_size off by delta (-1: the frame inflates past it;
// +1: the frame yields one byte short). raw_sha256 stays that of the real raw bytes.
ChunkFixture RawSizeOffChunk(std::span<const std::uint8_t> raw, int delta,
                             bool with_content_size = true);
// A good frame with its last cut_bytes removed; the entry describes the cut bytes.
ChunkFixture TruncatedChunk(std::span<const std::uint8_t> raw, std::size_t cut_bytes = 1);

// The entry's stored bytes with one byte flipped (the entry is left as it was).
ChunkFixture WithFlippedByte(ChunkFixture chunk, std::size_t at);

}  // namespace kova::testkit
