// Test-only helpers for the file seam (header-only: included by the tests, never by the library).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "base/files.h"

#ifdef _WIN32
#include <windows.h>
#undef CreateDirectory  // the macro would rename kova::files::CreateDirectory
#else
#include <unistd.h>
#endif

namespace kova::files::test_support {

// A new empty folder under the temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    std::random_device random;
    const Path base = std::filesystem::temp_directory_path();
    do {
      path_ = base / ("kova-files-test-" + std::to_string(random()) + "-" +
                      std::to_string(counter.fetch_add(1)));
    } while (!CreateDirectory(path_));
  }
  ~TempFolder() {
    try {
      RemoveTree(path_);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "cleaning up " << path_ << ": " << e.what();
    }
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const Path& path() const { return path_; }
  Path operator/(const std::string& name) const { return path_ / name; }

 private:
  Path path_;
};

enum class LinkKind { kFile, kDirectory };

// Creates a symbolic link at `link` pointing to `target`; on failure returns why (Windows
// without the privilege, or Wine, may refuse).
inline std::string MakeLink(const Path& target, const Path& link, LinkKind kind) {
#ifdef _WIN32
  constexpr DWORD kAllowUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const DWORD flags =
      kAllowUnprivileged | (kind == LinkKind::kDirectory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  // Older Windows versions refuse the unprivileged flag itself.
  if (!CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), flags) &&
      !CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(),
                           flags & ~kAllowUnprivileged)) {
    return "CreateSymbolicLinkW failed with error " + std::to_string(GetLastError());
  }
  // Wine's CreateSymbolicLinkW reports success without creating anything.
  const DWORD attributes = GetFileAttributesW(link.wstring().c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return "CreateSymbolicLinkW reported success but created no link (Wine)";
  }
  return {};
#else
  (void)kind;
  if (::symlink(target.c_str(), link.c_str()) == 0) return {};
  return std::error_code(errno, std::generic_category()).message();
#endif
}

inline void WriteText(const Path& path, std::string_view text) {
  File file = File::Open(path, Access::kWrite, Disposition::kCreateAlways, Share::kNone);
  file.WriteAll(text);
}

inline std::vector<std::string> NamesIn(const Path& folder) {
  std::vector<std::string> names;
  for (const DirEntry& entry : ListDirectory(folder)) names.push_back(entry.name);
  return names;
}

}  // namespace kova::files::test_support

// Skips the test when a symbolic link cannot be created here.
#define KOVA_MAKE_LINK_OR_SKIP(target, link, kind)                                      \
  do {                                                                                  \
    const std::string why = ::kova::files::test_support::MakeLink((target), (link), (kind)); \
    if (!why.empty()) GTEST_SKIP() << "cannot create a symbolic link here: " << why;    \
  } while (false)
