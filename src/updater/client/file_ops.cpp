#include "updater/client/file_ops.h"

#include <array>
#include <cstddef>
#include <span>
#include <system_error>

#include "base/errors.h"
#include "base/files.h"
#include "base/path_text.h"

namespace kova::updater {

// Platform part (file_ops_posix.cpp / file_ops_win.cpp).
void ClearFileAttributes(const std::filesystem::path& path);

namespace {

class RealOps final : public FileOps {
 public:
  void WriteAtomic(const Path& path, std::string_view bytes) override {
    if (path.has_parent_path()) files::CreateDirectories(path.parent_path());
    files::WriteFileAtomic(path, bytes);
  }

  void Append(const Path& path, std::string_view bytes) override {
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
    auto source = files::File::Open(from, files::Access::kRead, files::Disposition::kOpenExisting);
    files::File target;
    try {
      target = files::File::Open(to, files::Access::kWrite, files::Disposition::kCreateNew,
                                 files::Share::kNone);
    } catch (const IOException& e) {
      if (e.Kind() == IoError::kAlreadyExists) return false;
      throw;
    }
    try {
      std::array<std::byte, 1 << 20> buffer;
      while (const std::size_t n = source.Read(buffer)) {
        target.WriteAll(std::span<const std::byte>(buffer.data(), n));
      }
      target.Flush();
    } catch (...) {
      target.Close();
      std::error_code ignored;
      std::filesystem::remove(to, ignored);
      throw;
    }
    return true;
  }

  void CreateDirectories(const Path& path) override { files::CreateDirectories(path); }

  bool RemoveFile(const Path& path) override { return files::RemoveFile(path); }

  bool RemoveEmptyDirectory(const Path& path) override {
    std::error_code error;
    const bool removed = std::filesystem::remove(path, error);
    if (!error) return removed;
    if (error == std::errc::directory_not_empty || error == std::errc::no_such_file_or_directory) {
      return false;
    }
    ThrowErrno(error.value(), "remove " + Utf8Of(path));
  }

  bool RemoveTree(const Path& path) override { return files::RemoveTree(path); }

  void ClearAttributes(const Path& path) override { ClearFileAttributes(path); }

  void FlushDirectory(const Path& path) override { files::FlushDirectory(path); }
};

}  // namespace

FileOps& RealFileOps() {
  static RealOps ops;
  return ops;
}

}  // namespace kova::updater
