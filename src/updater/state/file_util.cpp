#include "updater/state/file_util.h"

#include <chrono>
#include <thread>

#include "base/errors.h"
#include "base/path_text.h"
#include "updater/documents/client_paths.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {

void FileUtil::WriteAtomic(const Path& path, std::string_view bytes,
                           files::FolderFlush folder_flush) {
  if (path.has_parent_path()) files::CreateDirectories(path.parent_path());
  // The temporary name is random rather than "<path>.tmp-<process id>": two threads of one
  // process writing the same record must not share a temporary file either.
  files::WriteFileAtomic(path, bytes, folder_flush);
}

void FileUtil::WriteAtomic(const Path& path, const std::function<void(files::File&)>& write,
                           files::FolderFlush folder_flush) {
  if (path.has_parent_path()) files::CreateDirectories(path.parent_path());
  files::WriteFileAtomic(path, write, folder_flush);
}

std::string FileUtil::ReadCapped(const Path& path, std::uint64_t cap, std::string_view what) {
  return ClientPaths::ReadCapped(path, cap, what);
}

bool FileUtil::TryDelete(const Path& path) noexcept {
  try {
    return files::RemoveFile(path);
  } catch (const IOException&) {
  } catch (const UnauthorizedAccessException&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

FileUtil::RecordLock::RecordLock(const Path& record) {
  Path lock_path = record;
  lock_path += ".lock";
  if (lock_path.has_parent_path()) files::CreateDirectories(lock_path.parent_path());
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kRecordLockWaitMs);
  for (;;) {
    try {
      file_ = files::LockFile::TryAcquire(lock_path);
    } catch (const UnauthorizedAccessException&) {
      // Windows reports a lock file still pending deletion by its last holder as denied.
      if (std::chrono::steady_clock::now() >= deadline) throw;
    }
    if (file_) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      throw UpdateFailedException(Utf8Of(record) + ": its lock stayed busy");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace kova::updater
