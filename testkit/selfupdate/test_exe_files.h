// A file seam for self-update tests that behaves like Windows towards running executables (a
// running image may be renamed, but not deleted, overwritten or opened for writing), fails
// chosen renames with sharing violations, and can end the process at its K-th change.
//
//   TestExeFiles files;
//   int id = files.AddRunning(exe);    // follows the image when it is renamed
//   files.FailRenames(exe, 9);     // the next nine renames of exe are sharing violations
//   files.CrashAt(5);              // _exit(kCrashExit) before the fifth change
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testkit/crash/crash_file_ops.h"
#include "updater/selfupdate/self_update_files.h"

namespace kova::testkit {

class TestExeFiles final : public updater::SelfUpdateFiles {
 public:
  // The exit code the crash harness of the transaction recognises (RunInChild).
  static constexpr int kCrashExit = CrashingFileOps::kCrashExitCode;

  // A process runs from `exe`; its image keeps running under any name it is renamed to.
  int AddRunning(const Path& exe);
  void RemoveRunning(int id);
  bool IsRunning(const Path& exe) const;
  void FailRenames(const Path& from, int count);
  // 0: never. The changes made so far are written to `log` (one per line) before the exit.
  void CrashAt(int k, Path log = {});

  int Changes() const;
  std::vector<std::string> ChangeLog() const;

  void Rename(const Path& from, const Path& to, bool overwrite) override;
  void TryDelete(const Path& path) override;
  void CreateDirectories(const Path& path) override;
  files::File Create(const Path& path) override;
  void BeforeStateChange(std::string_view what) override;

 private:
  void Change(std::string what);
  static Path Key(const Path& path);
  bool RunningLocked(const Path& key) const;

  mutable std::mutex mu_;
  std::map<int, Path> running_;
  int next_id_ = 0;
  std::map<Path, int> failing_renames_;
  int crash_at_ = 0;
  Path crash_log_;
  std::vector<std::string> changes_;
};

}  // namespace kova::testkit
