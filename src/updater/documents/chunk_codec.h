// Turns the stored bytes of one release chunk into its raw bytes, proving both ends, and
// compresses raw chunks for the local chunk cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "updater/documents/manifest.h"

namespace kova::updater {

class ChunkCodec {
 public:
  ChunkCodec() = delete;

  // The largest window a frame may ask for; it bounds the decoder's own memory.
  static constexpr std::uint64_t kMaxWindow = 134'217'728;
  static constexpr int kCacheLevel = 3;

  // Checks the stored bytes against the entry's size and id, decodes them and checks the result
  // against raw_size and raw_sha256. Throws RefusedException. A raw chunk is moved through.
  static std::vector<std::uint8_t> VerifyAndDecode(std::vector<std::uint8_t> stored,
                                                   const ChunkEntry& entry);

  // Decodes with every frame check but no hash check; a frame that yields fewer bytes than
  // raw_size gives the shorter result. Throws RefusedException.
  static std::vector<std::uint8_t> Decode(std::vector<std::uint8_t> stored,
                                          const ChunkEntry& entry);

  // One zstd frame of the whole input at level 3.
  static std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> raw);
  // The same frame handed to `sink` piece by piece as it is produced (pieces of at most
  // kPieceBytes), so that it is never held whole; an exception of the sink passes unchanged.
  static constexpr std::size_t kPieceBytes = 262'144;
  static void CompressTo(std::span<const std::uint8_t> raw,
                         const std::function<void(std::span<const std::uint8_t>)>& sink);

  // What is wrong with the zstd frame header at the start of bytes, if anything.
  static std::optional<std::string> HeaderProblem(std::span<const std::uint8_t> bytes);

  // The compressed size of the first frame, or a zstd error code (see IsError).
  static std::size_t FrameSize(std::span<const std::uint8_t> bytes);
  static bool IsError(std::size_t code);
};

}  // namespace kova::updater
