#include "updater/file_util.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <span>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "updater/path_text.h"
#include "updater/updater_errors.h"

namespace kova::updater {

void FileUtil::WriteAtomic(const Path& path, std::string_view bytes) {
  if (path.has_parent_path()) files::CreateDirectories(path.parent_path());
  // The temporary name is random rather than "<path>.tmp-<process id>": two threads of one
  // process writing the same record must not share a temporary file either.
  files::WriteFileAtomic(path, bytes);
}

std::string FileUtil::ReadCapped(const Path& path, std::uint64_t cap, std::string_view what) {
  files::File file;
  try {
    file = files::File::Open(path, files::Access::kRead, files::Disposition::kOpenExisting,
                             files::Share::kRead);
  } catch (const IOException& e) {
    if (e.Kind() != IoError::kNotFound && e.Kind() != IoError::kPathNotFound) throw;
    throw RefusedException(std::string(what) + ": missing (" + Utf8Of(path) + ")");
  }
  const std::uint64_t length = file.Size();
  const std::uint64_t room = std::min(length, cap) + 1;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(room, 1 << 20)));
  std::array<std::byte, 64 * 1024> buffer;
  while (bytes.size() < room) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(),
                                                                        room - bytes.size()));
    const std::size_t got = file.Read(std::span(buffer.data(), want));
    if (got == 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), got);
  }
  if (bytes.size() > cap) {
    throw RefusedException(std::string(what) + ": larger than " + std::to_string(cap) + " bytes");
  }
  // A buffer of length + 1 bytes that filled up means the file has grown since its length was
  // taken.
  if (bytes.size() == room) {
    throw RefusedException(std::string(what) + ": grew while it was read");
  }
  return bytes;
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
