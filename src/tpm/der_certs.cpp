#include "tpm/der_certs.h"

#include <cstdint>

namespace kova::tpm {

std::size_t DerCerts::EncodedLength(ByteSpan data) {
  // Only single-byte tags occur here: the caller looks for 0x30.
  if (data.size() < 2 || (data[0] & 0x1F) == 0x1F) return 0;
  std::uint8_t first = data[1];
  std::size_t header = 2;
  std::uint64_t length = first;
  if (first & 0x80) {
    std::size_t count = first & 0x7F;
    // Indefinite lengths (0x80) are not DER; more than four length bytes cannot fit here.
    if (count == 0 || count > 4 || data.size() < 2 + count) return 0;
    if (data[2] == 0) return 0;  // not minimal
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = length << 8 | data[2 + i];
    if (length < 0x80) return 0;  // the short form was required
    header += count;
  }
  if (length > data.size() - header) return 0;
  return header + static_cast<std::size_t>(length);
}

std::vector<Bytes> DerCerts::SplitTopLevelSequences(ByteSpan data, std::size_t min_length) {
  std::vector<Bytes> found;
  std::size_t position = 0;
  while (position < data.size()) {
    if (data[position] != 0x30) {
      ++position;
      continue;
    }
    std::size_t length = EncodedLength(data.subspan(position));
    if (length == 0 || length < min_length) {
      ++position;
      continue;
    }
    found.emplace_back(data.begin() + position, data.begin() + position + length);
    position += length;
  }
  return found;
}

}  // namespace kova::tpm
