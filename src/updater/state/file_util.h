// The one way the updater's state records are written and read: whole-file atomic writes,
// capped reads, quiet deletes, and a lock around a record's read-compare-write so that values
// that only rise (the floors) cannot be lowered by two writers racing.
//
//   FileUtil::WriteAtomic(dir / "release-floor", "12\n");
//   std::string bytes = FileUtil::ReadCapped(path, 64, "release floor");   // RefusedException
//   FileUtil::UnderRecordLock(path, [&] { ... read, compare, write ... });
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/files.h"

namespace kova::updater {

class FileUtil {
 public:
  using Path = std::filesystem::path;

  FileUtil() = delete;

  // Creates the parent folder when missing, writes a temporary file beside the target under a
  // name no other writer (thread or process) uses, flushes it, renames it over the target and
  // flushes the folder. An interrupted write leaves the old record whole. With kByCaller the
  // folder flush is left to the caller, who writes many records into one folder and flushes it
  // once (files::FlushDirectory).
  static void WriteAtomic(const Path& path, std::string_view bytes,
                          files::FolderFlush folder_flush = files::FolderFlush::kNow);
  // The same with the content written by `write` into the temporary file as it is produced.
  static void WriteAtomic(const Path& path, const std::function<void(files::File&)>& write,
                          files::FolderFlush folder_flush = files::FolderFlush::kNow);

  // The whole file. RefusedException "<what>: missing (<path>)" when it or its folder is
  // missing, "<what>: larger than <cap> bytes", or "<what>: grew while it was read"; other
  // input/output failures pass unchanged.
  static std::string ReadCapped(const Path& path, std::uint64_t cap, std::string_view what);

  // Deletes a file or a link (as a link), ignoring input/output failures and denied access;
  // true when something was deleted.
  static bool TryDelete(const Path& path) noexcept;

  // Runs fn while holding "<path>.lock", which excludes other threads of this process and other
  // processes doing the same for that record. Waits up to kRecordLockWaitMs for the lock, then
  // throws UpdateFailedException. Not reentrant for the same record.
  template <class Fn>
  static auto UnderRecordLock(const Path& path, Fn&& fn) -> decltype(fn()) {
    RecordLock lock(path);
    return std::forward<Fn>(fn)();
  }

  static constexpr int kRecordLockWaitMs = 30'000;

 private:
  class RecordLock {
   public:
    explicit RecordLock(const Path& record);

   private:
    std::optional<files::LockFile> file_;
  };
};

}  // namespace kova::updater
