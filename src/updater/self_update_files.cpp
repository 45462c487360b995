/*
 * Holds the real file operations behind SelfUpdateFiles in one static instance returned by Real().
 * Each operation forwards to the files and FileUtil helpers.
 */
#include "updater/self_update_files.h"

#ifndef _WIN32
#include <sys/stat.h>

#include <cerrno>
#endif

#include "base/errors.h"
#include "updater/file_util.h"
#include "updater/path_text.h"

namespace kova::updater {

namespace {

class RealFiles final : public SelfUpdateFiles {
 public:
  void Rename(const Path& from, const Path& to, bool overwrite) override {
    if (overwrite) {
      files::RenameReplace(from, to);
    } else if (!files::RenameNoReplace(from, to)) {
      ThrowIoError(IoError::kAlreadyExists, 0, "move " + Utf8Of(from) + " to " + Utf8Of(to));
    }
  }
  void TryDelete(const Path& path) override { FileUtil::TryDelete(path); }
  void CreateDirectories(const Path& path) override { files::CreateDirectories(path); }
  files::File Create(const Path& path) override {
    // Always creates the file without sharing, so an existing file at the path is replaced and
    // nothing else can open it while it is written.
    files::File file = files::File::Open(path, files::Access::kWrite,
                                         files::Disposition::kCreateAlways, files::Share::kNone);
#ifndef _WIN32
    // The only file created here is a launcher executable, which must stay runnable.
    if (fchmod(static_cast<int>(file.native_handle()), 0755) != 0) {
      ThrowErrno(errno, "chmod " + Utf8Of(path));
    }
#endif
    return file;
  }
};

}  // namespace

// The function-local static is built once, on the first call, and lives until the program ends.
SelfUpdateFiles& SelfUpdateFiles::Real() {
  static RealFiles files;
  return files;
}

}  // namespace kova::updater
