/*
 * The real FileOps, backed by the files library. RealFileOps hands out one instance, built on
 * first use, that every caller shares. Most methods forward directly. WriteAtomic first creates
 * the parent folders. CopyNoReplace streams through a 1 MiB buffer and deletes a half-written
 * target when the copy fails.
 */
#include "updater/client/file_ops.h"

#include <cstddef>
#include <span>
#include <vector>

#include "base/errors.h"
#include "base/files.h"

namespace kova::updater {

namespace {

class RealOps final : public FileOps {
 public:
  void WriteAtomic(const Path& path, std::string_view bytes) override {
    // A bare file name has no parent, so nothing is created for it.
    if (path.has_parent_path()) files::CreateDirectories(path.parent_path());
    files::WriteFileAtomic(path, bytes);
  }

  void Append(const Path& path, std::string_view bytes) override {
    // kOpenAlways creates a missing file. Read and write sharing lets other handles keep the file
    // open while it is appended to.
    auto file = files::File::Open(path, files::Access::kAppend, files::Disposition::kOpenAlways,
                                  files::Share::kRead | files::Share::kWrite);
    file.WriteAll(bytes);
  }

  bool RenameNoReplace(const Path& from, const Path& to) override {
    return files::RenameNoReplace(from, to);
  }

  void RenameReplace(const Path& from, const Path& to) override {
    files::RenameReplace(from, to);
  }

  bool CopyNoReplace(const Path& from, const Path& to) override {
    // The source is opened first, so a missing source throws before any target file exists.
    auto source = files::File::Open(from, files::Access::kRead, files::Disposition::kOpenExisting);
    files::File target;
    try {
      // kCreateNew makes the existence check and the creation one step, so a file that appears at
      // `to` is never overwritten. Opening with no sharing keeps others out while the copy runs.
      target = files::File::Open(to, files::Access::kWrite, files::Disposition::kCreateNew,
                                 files::Share::kNone);
    } catch (const IOException& e) {
      // Only "already exists" turns into false. Any other failure to create the target propagates.
      if (e.Kind() == IoError::kAlreadyExists) return false;
      throw;
    }
    try {
      // On the heap: copies run on pool threads, whose stacks may be only 1 MiB.
      std::vector<std::byte> buffer(1 << 20);
      // Read returns 0 at the end of the file, which ends the loop. Each pass writes only the n
      // bytes just read.
      while (const std::size_t n = source.Read(buffer)) {
        target.WriteAll(std::span<const std::byte>(buffer.data(), n));
      }
      // The flush comes before returning true, so a reported copy is on disk.
      target.Flush();
    } catch (...) {
      // The target is closed before being removed so its own handle cannot block the removal. The
      // partial file is removed, so a failed copy leaves nothing at `to`.
      target.Close();
      try {
        files::RemoveFile(to);
      } catch (const Exception&) {
        // The copy's own failure is the one worth reporting.
      }
      throw;
    }
    return true;
  }

  void CreateDirectories(const Path& path) override { files::CreateDirectories(path); }

  bool RemoveFile(const Path& path) override { return files::RemoveFile(path); }

  bool RemoveEmptyDirectory(const Path& path) override { return files::RemoveEmptyFolder(path); }

  bool RemoveTree(const Path& path) override { return files::RemoveTree(path); }

  void ClearAttributes(const Path& path) override { files::ClearAttributes(path); }

  void FlushDirectory(const Path& path) override { files::FlushDirectory(path); }
};

}  // namespace

FileOps& RealFileOps() {
  // A function-local static is initialised once, even with concurrent first calls.
  static RealOps ops;
  return ops;
}

}  // namespace kova::updater
