#include "base/files.h"

namespace kova::updater {

// The seam opens without FILE_FLAG_SEQUENTIAL_SCAN; the cache manager's read-ahead still
// detects the sequential reads.
void AdviseSequential(files::File&) {}

}  // namespace kova::updater
