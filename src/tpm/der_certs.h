// Finds DER certificates laid one after another in a blob (such as the TPM's NV chain area),
// skipping stray bytes between them.
#pragma once

#include <cstddef>
#include <vector>

#include "tpm/tpm_codec.h"

namespace kova::tpm {

class DerCerts {
 public:
  // Every well-formed DER SEQUENCE of at least `min_length` bytes (header included), scanning
  // left to right and resuming after each one taken.
  static std::vector<Bytes> SplitTopLevelSequences(ByteSpan data, std::size_t min_length);

  // The length of the DER value (tag, length, contents) starting at data[0], or 0 when its
  // header is malformed under DER rules or its contents run past the data.
  static std::size_t EncodedLength(ByteSpan data);
};

}  // namespace kova::tpm
