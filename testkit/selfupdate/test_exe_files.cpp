/*
 * Wraps the real SelfUpdateFiles. Each change is first recorded, and may end the process there,
 * then checked against the running images and the failing renames before it is passed on. The
 * state is guarded by mu_. Change takes the lock itself, so callers must not hold it when calling
 * it.
 */
#include "testkit/selfupdate/test_exe_files.h"

#include <cstdlib>
#include <fstream>

#include "base/errors.h"

namespace kova::testkit {

namespace {

updater::SelfUpdateFiles& Real() { return updater::SelfUpdateFiles::Real(); }

}  // namespace

std::filesystem::path TestExeFiles::Key(const Path& path) {
  // Absolute and lexically normal, so "d/./a.exe" and "d/a.exe" match. Links are not resolved.
  return std::filesystem::absolute(path).lexically_normal();
}

int TestExeFiles::AddRunning(const Path& exe) {
  std::lock_guard lock(mu_);
  // Ids start at 1 and are never reused. The same path may hold several ids, and it stays running
  // until each of them is removed.
  running_[++next_id_] = Key(exe);
  return next_id_;
}

void TestExeFiles::RemoveRunning(int id) {
  std::lock_guard lock(mu_);
  running_.erase(id);
}

bool TestExeFiles::IsRunning(const Path& exe) const {
  std::lock_guard lock(mu_);
  return RunningLocked(Key(exe));
}

// The caller must hold mu_.
bool TestExeFiles::RunningLocked(const Path& key) const {
  for (const auto& [id, path] : running_) {
    if (path == key) return true;
  }
  return false;
}

void TestExeFiles::FailRenames(const Path& from, int count) {
  std::lock_guard lock(mu_);
  // Replaces any earlier count for that path; a count of 0 makes its renames go through.
  failing_renames_[Key(from)] = count;
}

void TestExeFiles::CrashAt(int k, Path log) {
  std::lock_guard lock(mu_);
  crash_at_ = k;
  crash_log_ = std::move(log);
}

int TestExeFiles::Changes() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(changes_.size());
}

std::vector<std::string> TestExeFiles::ChangeLog() const {
  std::lock_guard lock(mu_);
  return changes_;
}

void TestExeFiles::Change(std::string what) {
  std::lock_guard lock(mu_);
  changes_.push_back(std::move(what));
  // Changes count from 1. With CrashAt(5), the fifth change is recorded, all five are logged, and
  // the process exits before the operation runs.
  if (crash_at_ == 0 || static_cast<int>(changes_.size()) != crash_at_) return;
  if (!crash_log_.empty()) {
    // The stream closes at the end of this block, because std::_Exit runs no destructors.
    std::ofstream log(crash_log_);
    for (const auto& change : changes_) log << change << '\n';
  }
  std::_Exit(kCrashExit);
}

void TestExeFiles::Rename(const Path& from, const Path& to, bool overwrite) {
  // Recorded before the checks, so failed or denied renames also count towards CrashAt.
  Change("rename " + from.filename().string() + " -> " + to.filename().string());
  {
    std::lock_guard lock(mu_);
    // Each failure uses up one count. After FailRenames(exe, 2), two renames fail with error 32
    // and the third goes through.
    if (auto it = failing_renames_.find(Key(from));
        it != failing_renames_.end() && it->second > 0) {
      --it->second;
      ThrowIoError(IoError::kSharingViolation, 32, "move " + from.string());
    }
    // Only overwriting a running image is denied; the running image itself may be renamed.
    if (overwrite && RunningLocked(Key(to))) {
      throw UnauthorizedAccessException("move " + from.string() + " over the running " +
                                        to.string() + ": access is denied");
    }
  }
  Real().Rename(from, to, overwrite);
  std::lock_guard lock(mu_);
  // Registered images follow the rename. If the real rename throws, this step is never reached.
  for (auto& [id, path] : running_) {
    if (path == Key(from)) path = Key(to);
  }
}

void TestExeFiles::TryDelete(const Path& path) {
  Change("delete " + path.filename().string());
  if (IsRunning(path)) return;  // denied, and TryDelete ignores a denial
  Real().TryDelete(path);
}

void TestExeFiles::CreateDirectories(const Path& path) {
  Change("create folder " + path.filename().string());
  Real().CreateDirectories(path);
}

files::File TestExeFiles::Create(const Path& path) {
  Change("create " + path.filename().string());
  // Opening a running image for writing fails as a sharing violation.
  if (IsRunning(path)) ThrowIoError(IoError::kSharingViolation, 32, "open " + path.string());
  return Real().Create(path);
}

// State changes count as changes too, so CrashAt can stop the process between them.
void TestExeFiles::BeforeStateChange(std::string_view what) { Change(std::string(what)); }

}  // namespace kova::testkit
