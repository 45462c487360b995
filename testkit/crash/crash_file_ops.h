// A file seam that ends the process at once, before its K-th mutating call: no destructors run,
// no buffers are flushed and the kernel drops the locks, as after a crash or a kill.
//
//   CrashingFileOps ops(RealFileOps(), k);   // k = 0 never crashes and only counts
//   Transaction t(checker, ops);
#pragma once

#include "updater/client/file_ops.h"

namespace kova::testkit {

class CrashingFileOps final : public updater::FileOps {
 public:
  static constexpr int kCrashExitCode = 86;

  explicit CrashingFileOps(updater::FileOps& inner, long crash_at = 0)
      : inner_(inner), crash_at_(crash_at) {}

  // Mutating calls made so far (the one that crashed included).
  long Calls() const noexcept { return calls_; }

  void WriteAtomic(const Path& path, std::string_view bytes) override;
  void Append(const Path& path, std::string_view bytes) override;
  bool RenameNoReplace(const Path& from, const Path& to) override;
  void RenameReplace(const Path& from, const Path& to) override;
  bool CopyNoReplace(const Path& from, const Path& to) override;
  void CreateDirectories(const Path& path) override;
  bool RemoveFile(const Path& path) override;
  bool RemoveEmptyDirectory(const Path& path) override;
  bool RemoveTree(const Path& path) override;
  void ClearAttributes(const Path& path) override;
  void FlushDirectory(const Path& path) override { inner_.FlushDirectory(path); }

 private:
  void Step();

  updater::FileOps& inner_;
  long crash_at_;
  long calls_ = 0;
};

// Ends the process at once, as CrashingFileOps does (exit code kCrashExitCode), before the k-th
// change (k >= 1) that the files seam makes from this call on, whichever code makes it: the
// product's real steps, the state records among them, stop at any one of their writes. Changes
// on every thread count.
void CrashAtSeamChange(long k);

// The real file system without the disk flushes. A process that ends keeps everything it wrote
// in the page cache, so the flushes guard only against a power loss, which a crash test cannot
// produce; skipping them keeps a run over every crash point fast. Renames stay atomic.
class UnflushedFileOps final : public updater::FileOps {
 public:
  void WriteAtomic(const Path& path, std::string_view bytes) override;
  void Append(const Path& path, std::string_view bytes) override { real().Append(path, bytes); }
  bool RenameNoReplace(const Path& from, const Path& to) override {
    return real().RenameNoReplace(from, to);
  }
  void RenameReplace(const Path& from, const Path& to) override { real().RenameReplace(from, to); }
  bool CopyNoReplace(const Path& from, const Path& to) override;
  void CreateDirectories(const Path& path) override { real().CreateDirectories(path); }
  bool RemoveFile(const Path& path) override { return real().RemoveFile(path); }
  bool RemoveEmptyDirectory(const Path& path) override { return real().RemoveEmptyDirectory(path); }
  bool RemoveTree(const Path& path) override { return real().RemoveTree(path); }
  void ClearAttributes(const Path& path) override { real().ClearAttributes(path); }
  void FlushDirectory(const Path&) override {}

 private:
  static updater::FileOps& real() { return updater::RealFileOps(); }
};

}  // namespace kova::testkit
