// Test-only helpers for the file seam (header-only: included by the tests, never by the library).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/path_text.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#undef CreateDirectory  // the macro would rename kova::files::CreateDirectory
#else
#include <sys/stat.h>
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

#ifdef _WIN32
namespace detail {

// Whether the entry at `link` is a reparse point now (Wine's CreateSymbolicLinkW reports success
// without creating anything).
inline bool IsReparsePoint(const Path& link) {
  const DWORD attributes = GetFileAttributesW(link.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

inline std::string SymbolicLink(const Path& target, const Path& link, LinkKind kind) {
  constexpr DWORD kAllowUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const DWORD flags =
      kAllowUnprivileged | (kind == LinkKind::kDirectory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  // Older Windows versions refuse the unprivileged flag itself.
  if (!CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), flags) &&
      !CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(),
                           flags & ~kAllowUnprivileged)) {
    return "CreateSymbolicLinkW failed with error " + std::to_string(GetLastError());
  }
  if (!IsReparsePoint(link)) {
    RemoveDirectoryW(link.wstring().c_str());
    DeleteFileW(link.wstring().c_str());
    return "CreateSymbolicLinkW reported success but made no link";
  }
  return {};
}

// A junction (a mount-point reparse point), which needs no privilege: an empty folder whose
// reparse data names the target in the native form.
inline std::string Junction(const Path& target, const Path& link) {
  const std::wstring substitute = L"\\?\?\\" + std::filesystem::absolute(target).wstring();
  const std::wstring print = std::filesystem::absolute(target).wstring();
  if (!CreateDirectoryW(link.wstring().c_str(), nullptr)) {
    return "CreateDirectoryW failed with error " + std::to_string(GetLastError());
  }
  // Tag, data length, reserved; substitute name offset and length, print name offset and
  // length; the names, each with a terminating null.
  std::vector<std::uint16_t> data(8);
  const auto bytes = [](std::size_t units) { return static_cast<std::uint16_t>(units * 2); };
  data[0] = 0x0003;  // IO_REPARSE_TAG_MOUNT_POINT, low half
  data[1] = 0xA000;  // high half
  data[4] = 0;
  data[5] = bytes(substitute.size());
  data[6] = bytes(substitute.size() + 1);
  data[7] = bytes(print.size());
  data.insert(data.end(), substitute.begin(), substitute.end());
  data.push_back(0);
  data.insert(data.end(), print.begin(), print.end());
  data.push_back(0);
  data[2] = bytes(data.size() - 4);
  const HANDLE handle =
      CreateFileW(link.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD error = GetLastError();
  bool made = false;
  if (handle != INVALID_HANDLE_VALUE) {
    DWORD returned = 0;
    made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, data.data(),
                           static_cast<DWORD>(data.size() * 2), nullptr, 0, &returned, nullptr);
    error = GetLastError();
    CloseHandle(handle);
  }
  if (made && IsReparsePoint(link)) return {};
  RemoveDirectoryW(link.wstring().c_str());
  return "FSCTL_SET_REPARSE_POINT failed with error " + std::to_string(error);
}

}  // namespace detail
#endif

// Creates a link at `link` to `target`: a symbolic link, or on Windows a junction where a
// symbolic link to a folder cannot be made (no privilege, no developer mode). On failure returns
// why.
inline std::string MakeLink(const Path& target, const Path& link, LinkKind kind) {
#ifdef _WIN32
  const std::string symbolic = detail::SymbolicLink(target, link, kind);
  if (symbolic.empty() || kind != LinkKind::kDirectory) return symbolic;
  const std::string junction = detail::Junction(target, link);
  if (junction.empty()) return {};
  return symbolic + "; " + junction;
#else
  (void)kind;
  if (::symlink(target.c_str(), link.c_str()) == 0) return {};
  return std::error_code(errno, std::generic_category()).message();
#endif
}

// Marks a file read-only (the Windows attribute, or the POSIX permission bits).
inline void MakeReadOnly(const Path& file) {
#ifdef _WIN32
  ASSERT_TRUE(SetFileAttributesW(file.wstring().c_str(), FILE_ATTRIBUTE_READONLY));
#else
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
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

// Every entry under `folder`, by its path below it with "/" between names, with its content ("/"
// for a folder); for folders without links (reading one throws, as the seam opens none).
inline std::map<std::string, std::string> TreeOf(const Path& folder) {
  std::map<std::string, std::string> tree;
  for (const DirEntry& entry : ListDirectory(folder)) {
    const Path path = folder / PathFromUtf8(entry.name);
    if (entry.info.type == EntryType::kDirectory) {
      tree[entry.name] = "/";
      for (auto& [below, content] : TreeOf(path)) {
        tree[entry.name + "/" + below] = std::move(content);
      }
    } else {
      tree[entry.name] = ReadFileCapped(path, std::uint64_t{1} << 26);
    }
  }
  return tree;
}

}  // namespace kova::files::test_support

// Skips the test, saying why, when no link can be made here.
#define KOVA_MAKE_LINK_OR_SKIP(target, link, kind)                                           \
  do {                                                                                       \
    const std::string why = ::kova::files::test_support::MakeLink((target), (link), (kind)); \
    if (!why.empty()) GTEST_SKIP() << "cannot make a link here: " << why;                    \
  } while (false)
