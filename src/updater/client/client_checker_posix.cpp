#include <fcntl.h>

#include "base/files.h"

namespace kova::updater {

void AdviseSequential(files::File& file) {
  // Only a hint: a refusal changes nothing.
  ::posix_fadvise(static_cast<int>(file.native_handle()), 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace kova::updater
