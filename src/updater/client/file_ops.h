// The mutating file calls of the updater's work inside a client folder (the update transaction and
// the quarantine), behind one small interface: the real one forwards to kova::files, and a test
// decorator can stop a run at any one of them to prove that recovery copes.
#pragma once

#include <filesystem>
#include <string_view>

namespace kova::updater {

class FileOps {
 public:
  using Path = std::filesystem::path;

  virtual ~FileOps() = default;

  // Temporary file, flushed, renamed over `path`, folder flushed; creates the parent folders.
  virtual void WriteAtomic(const Path& path, std::string_view bytes) = 0;
  // Appends in one write, creating the file when missing.
  virtual void Append(const Path& path, std::string_view bytes) = 0;
  // Never replaces: false when `to` exists.
  virtual bool RenameNoReplace(const Path& from, const Path& to) = 0;
  virtual void RenameReplace(const Path& from, const Path& to) = 0;
  // A flushed copy of a regular file; false when `to` exists.
  virtual bool CopyNoReplace(const Path& from, const Path& to) = 0;
  virtual void CreateDirectories(const Path& path) = 0;
  // A file or a link (as a link); false when nothing was there.
  virtual bool RemoveFile(const Path& path) = 0;
  // A folder only when it is empty, or a link as a link; false when it is not there or not empty.
  virtual bool RemoveEmptyDirectory(const Path& path) = 0;
  // A tree without following links, each entry's attributes cleared before it goes; false when
  // nothing was there.
  virtual bool RemoveTree(const Path& path) = 0;
  // Clears read-only, hidden and system attributes of a file or folder that is not a link
  // (Windows only).
  virtual void ClearAttributes(const Path& path) = 0;
  // Makes a folder's entries durable; not a change, so a decorator does not count it.
  virtual void FlushDirectory(const Path& path) = 0;
};

// The real file system.
FileOps& RealFileOps();

}  // namespace kova::updater
