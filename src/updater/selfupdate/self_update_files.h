// The file operations of the start-time self-update step, behind one seam so that tests can
// impose Windows' rules on a running executable, inject sharing violations and stop the step at
// any change it makes.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/files.h"

namespace kova::updater {

class SelfUpdateFiles {
 public:
  using Path = std::filesystem::path;
  virtual ~SelfUpdateFiles() = default;

  // The real file system.
  static SelfUpdateFiles& Real();

  // Renames a file; without `overwrite` an existing target fails with kAlreadyExists.
  virtual void Rename(const Path& from, const Path& to, bool overwrite) = 0;
  // Deletes a file, ignoring input/output failures and denied access.
  virtual void TryDelete(const Path& path) = 0;
  virtual void CreateDirectories(const Path& path) = 0;
  // Write-only, no sharing, replacing any file.
  virtual files::File Create(const Path& path) = 0;
  // Called before each change of the self-update state folder (trial journal, quarantine list,
  // start markers, staged files); `what` names it.
  virtual void BeforeStateChange(std::string_view what) {}
};

}  // namespace kova::updater
