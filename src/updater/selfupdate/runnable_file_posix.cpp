/*
 * Gives the new launcher mode 0755 through its open descriptor; if fchmod fails, it throws with
 * errno and the path.
 */
#include <sys/stat.h>

#include <cerrno>

#include "base/errors.h"
#include "base/path_text.h"
#include "updater/selfupdate/runnable_file.h"

namespace kova::updater {

void MakeRunnable(files::File& file, const std::filesystem::path& path) {
  if (fchmod(static_cast<int>(file.native_handle()), 0755) != 0) {
    ThrowErrno(errno, "chmod " + Utf8Of(path));
  }
}

}  // namespace kova::updater
