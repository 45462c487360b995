// A file seam that passes every call on to another one (the real file system by default); a test
// derives from it and overrides only the calls it changes.
#pragma once

#include "updater/client/file_ops.h"

namespace kova::testkit {

class ForwardingFileOps : public updater::FileOps {
 public:
  explicit ForwardingFileOps(updater::FileOps& inner = updater::RealFileOps()) : inner_(inner) {}

  void WriteAtomic(const Path& p, std::string_view b) override { inner_.WriteAtomic(p, b); }
  void Append(const Path& p, std::string_view b) override { inner_.Append(p, b); }
  bool RenameNoReplace(const Path& f, const Path& t) override {
    return inner_.RenameNoReplace(f, t);
  }
  void RenameReplace(const Path& f, const Path& t) override { inner_.RenameReplace(f, t); }
  bool CopyNoReplace(const Path& f, const Path& t) override { return inner_.CopyNoReplace(f, t); }
  void CreateDirectories(const Path& p) override { inner_.CreateDirectories(p); }
  bool RemoveFile(const Path& p) override { return inner_.RemoveFile(p); }
  bool RemoveEmptyDirectory(const Path& p) override { return inner_.RemoveEmptyDirectory(p); }
  bool RemoveTree(const Path& p) override { return inner_.RemoveTree(p); }
  void ClearAttributes(const Path& p) override { inner_.ClearAttributes(p); }
  void FlushDirectory(const Path& p) override { inner_.FlushDirectory(p); }

 private:
  updater::FileOps& inner_;
};

}  // namespace kova::testkit
