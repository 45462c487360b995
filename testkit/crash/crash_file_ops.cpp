/*
 * These are file seams for crash tests. CrashingFileOps wraps another FileOps and counts each
 * mutating call; when the count reaches the chosen number it ends the process with kCrashExitCode
 * before that call reaches the inner seam. CrashAtSeamChange does the same for the files module's
 * change hook, through a process-wide atomic counter. UnflushedFileOps writes through a temporary
 * file and a rename, and never forces the data to disk.
 */
#include "testkit/crash/crash_file_ops.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "base/files.h"

namespace kova::testkit {

namespace {

std::atomic<long> seam_changes_left{0};

void CountSeamChange() {
  // fetch_sub returns the value before the decrement, so only the k-th change exits: with k = 3
  // the counter goes 3, 2, 1, and the third call sees 1. After that the counter goes negative and
  // never exits again, and k = 0 never exits at all.
  if (seam_changes_left.fetch_sub(1) == 1) std::_Exit(CrashingFileOps::kCrashExitCode);
}

}  // namespace

void CrashAtSeamChange(long k) {
  // The count is stored before the hook is installed, so the hook never runs against an old count.
  seam_changes_left.store(k);
  files::SetChangeHook(&CountSeamChange);
}

void CrashingFileOps::Step() {
  // The counter is raised first, so calls_ includes the crashing call; it starts at 1, so
  // crash_at_ 0 is never matched.
  if (++calls_ == crash_at_) std::_Exit(kCrashExitCode);
}

void CrashingFileOps::WriteAtomic(const Path& path, std::string_view bytes) {
  Step();
  inner_.WriteAtomic(path, bytes);
}

void CrashingFileOps::Append(const Path& path, std::string_view bytes) {
  Step();
  inner_.Append(path, bytes);
}

bool CrashingFileOps::RenameNoReplace(const Path& from, const Path& to) {
  Step();
  return inner_.RenameNoReplace(from, to);
}

void CrashingFileOps::RenameReplace(const Path& from, const Path& to) {
  Step();
  inner_.RenameReplace(from, to);
}

bool CrashingFileOps::CopyNoReplace(const Path& from, const Path& to) {
  Step();
  return inner_.CopyNoReplace(from, to);
}

void CrashingFileOps::CreateDirectories(const Path& path) {
  Step();
  inner_.CreateDirectories(path);
}

bool CrashingFileOps::RemoveFile(const Path& path) {
  Step();
  return inner_.RemoveFile(path);
}

bool CrashingFileOps::RemoveEmptyDirectory(const Path& path) {
  Step();
  return inner_.RemoveEmptyDirectory(path);
}

bool CrashingFileOps::RemoveTree(const Path& path) {
  Step();
  return inner_.RemoveTree(path);
}

void CrashingFileOps::ClearAttributes(const Path& path) {
  Step();
  inner_.ClearAttributes(path);
}

void UnflushedFileOps::WriteAtomic(const Path& path, std::string_view bytes) {
  // The temporary file goes next to the target, in the same folder, so that the rename stays
  // within one file system.
  std::filesystem::create_directories(path.parent_path());
  Path temporary = path;
  temporary += ".unflushed-tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // flush only hands the stream buffer to the OS; a failed write throws here, before the target
    // can be replaced.
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  // The stream is closed when its block ends above, so the whole file is renamed over the target
  // in one step.
  std::filesystem::rename(temporary, path);
}

bool UnflushedFileOps::CopyNoReplace(const Path& from, const Path& to) {
  std::error_code error;
  const bool copied = std::filesystem::copy_file(from, to, error);
  // With default options copy_file reports file_exists when the target is present; that becomes
  // false, and any other error throws.
  if (error == std::errc::file_exists) return false;
  if (error) throw std::filesystem::filesystem_error("copy", from, to, error);
  return copied;
}

}  // namespace kova::testkit
