// The art record in memory: what the last check or update knew of each art-tier file, so that an
// unchanged file need not be hashed again.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace kova::updater {

struct ArtRecordEntry {
  std::string sha256;
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // last write, UTC ticks

  bool operator==(const ArtRecordEntry&) const = default;
};

// Keyed by the client path lower-cased (invariant rules).
using ArtMap = std::map<std::string, ArtRecordEntry, std::less<>>;

}  // namespace kova::updater
