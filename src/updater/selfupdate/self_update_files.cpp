/*
 * Supplies the real file system behind the self-update file seam. One private implementation
 * forwards renames, deletes, folder creation and file creation to the shared file helpers, and
 * Real hands out one static instance of it.
 */
#include "updater/selfupdate/self_update_files.h"

#include "base/errors.h"
#include "base/path_text.h"
#include "updater/selfupdate/runnable_file.h"
#include "updater/state/file_util.h"

namespace kova::updater {

namespace {

// Does not override BeforeStateChange, so real runs get the inherited no-op and are never stopped
// before a state change.
class RealFiles final : public SelfUpdateFiles {
 public:
  void Rename(const Path& from, const Path& to, bool overwrite) override {
    if (overwrite) {
      files::RenameReplace(from, to);
    } else if (!files::RenameNoReplace(from, to)) {
      // A false return means the target already existed, so it becomes the kAlreadyExists failure
      // the interface promises; the message names both paths.
      ThrowIoError(IoError::kAlreadyExists, 0, "move " + Utf8Of(from) + " to " + Utf8Of(to));
    }
  }
  void TryDelete(const Path& path) override { FileUtil::TryDelete(path); }
  void CreateDirectories(const Path& path) override { files::CreateDirectories(path); }
  files::File Create(const Path& path) override {
    files::File file = files::File::Open(path, files::Access::kWrite,
                                         files::Disposition::kCreateAlways, files::Share::kNone);
    // The only file created here is a launcher executable, which must stay runnable.
    MakeRunnable(file, path);
    return file;
  }
};

}  // namespace

SelfUpdateFiles& SelfUpdateFiles::Real() {
  // A function-local static, built on the first call and shared by every caller; RealFiles has no
  // fields, so sharing it carries no state.
  static RealFiles files;
  return files;
}

}  // namespace kova::updater
