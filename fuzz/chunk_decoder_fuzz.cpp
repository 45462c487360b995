// libFuzzer target for the chunk decoder: arbitrary stored bytes against a zstd entry whose
// raw size comes from the input's first two bytes (so both the "fits" and the "inflates past"
// paths are reached). Anything but a refusal, or a result longer than raw_size, is a finding.
//
//   cmake --preset fuzz && cmake --build --preset fuzz --target chunk_decoder_fuzz
//   build/fuzz/fuzz/chunk_decoder_fuzz -max_total_time=600 corpus/
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "updater/documents/chunk_codec.h"
#include "updater/documents/updater_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  kova::updater::ChunkEntry entry;
  entry.id = std::string(64, '0');
  entry.codec = "zstd";
  entry.raw_size = 1 + ((data[0] << 8) | data[1]) * 16;  // up to about 1 MiB
  std::vector<std::uint8_t> stored(data + 2, data + size);
  entry.size = static_cast<std::int64_t>(stored.size());
  try {
    const auto raw = kova::updater::ChunkCodec::Decode(std::move(stored), entry);
    if (static_cast<std::int64_t>(raw.size()) > entry.raw_size) std::abort();
  } catch (const kova::updater::RefusedException&) {
  }
  try {
    kova::updater::ChunkCodec::HeaderProblem({data, size});
  } catch (...) {
    std::abort();
  }
  return 0;
}
