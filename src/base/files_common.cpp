// The parts of files.h that are written once over the platform primitives.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/files_internal.h"
#include "base/path_text.h"

namespace kova::files {

using internal::Context;

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      path_(std::move(other.path_)),
      append_(other.append_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
    append_ = other.append_;
  }
  return *this;
}

File::~File() { Close(); }

void File::WriteAll(std::string_view data) {
  WriteAll(std::as_bytes(std::span<const char>(data.data(), data.size())));
}

LockFile::LockFile(LockFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    LockFile dropped(std::move(*this));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

namespace {

std::atomic<ChangeHook> change_hook{nullptr};

}  // namespace

void SetChangeHook(ChangeHook hook) noexcept { change_hook.store(hook); }

void internal::BeforeChange() {
  if (const ChangeHook hook = change_hook.load(std::memory_order_relaxed)) hook();
}

bool Exists(const Path& path) { return StatNoFollow(path).has_value(); }

Path FollowLinks(const Path& path) {
  constexpr int kMaxHops = 40;  // a loop ends somewhere
  Path at = path;
  for (int hop = 0; hop < kMaxHops; ++hop) {
    const auto target = ReadLink(at);
    if (!target) return at;
    at = (target->is_absolute() ? *target : at.parent_path() / *target).lexically_normal();
  }
  return at;
}

std::string ReadFileCapped(const Path& path, std::uint64_t max_bytes, Share share) {
  File file = File::Open(path, Access::kRead, Disposition::kOpenExisting, share);
  const std::uint64_t size = file.Size();
  if (size > max_bytes) ThrowIoError(IoError::kTooLarge, 0, Context("read", path));
  std::string content;
  content.reserve(static_cast<std::size_t>(size));
  // The file may grow after the size check: the cap is enforced on what is actually read, one
  // byte past the cap being enough to tell.
  std::array<std::byte, 64 * 1024> buffer;
  for (;;) {
    const std::uint64_t room = max_bytes - content.size() + 1;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), room));
    const std::size_t got = file.Read(std::span(buffer.data(), want));
    if (got == 0) break;
    if (content.size() + got > max_bytes)
      ThrowIoError(IoError::kTooLarge, 0, Context("read", path));
    content.append(reinterpret_cast<const char*>(buffer.data()), got);
  }
  return content;
}

namespace internal {

Path TemporarySibling(const Path& target) {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  std::mt19937_64 mix(seed ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL));
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tmp-%016llx", static_cast<unsigned long long>(mix()));
  Path name = target.filename();
  name += suffix;
  return target.parent_path() / name;
}

namespace {

constexpr std::uint32_t kSymbolicLinkTag = 0xA000000C;
constexpr std::uint32_t kMountPointTag = 0xA0000003;  // a junction
constexpr std::uint32_t kRelativeLinkFlag = 1;

std::uint32_t Unsigned(std::span<const std::byte> data, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value |= static_cast<std::uint32_t>(data[at + i]) << (8 * i);
  }
  return value;
}

}  // namespace

std::optional<std::u16string> ReparseTarget(std::span<const std::byte> data) {
  // Tag (4), data length (2), reserved (2), then substitute name offset and length, print name
  // offset and length (2 each), a symbolic link's flags (4), and the names, offsets counted from
  // the start of the name buffer.
  constexpr std::size_t kHeader = 8;
  if (data.size() < kHeader + 8) return std::nullopt;
  const std::uint32_t tag = Unsigned(data, 0, 4);
  if (tag != kSymbolicLinkTag && tag != kMountPointTag) return std::nullopt;
  const std::size_t names_at = kHeader + 8 + (tag == kSymbolicLinkTag ? 4 : 0);
  const std::size_t end = std::min(data.size(), kHeader + Unsigned(data, 4, 2));
  if (end < names_at) return std::nullopt;
  const bool relative =
      tag == kSymbolicLinkTag && (Unsigned(data, kHeader + 8, 4) & kRelativeLinkFlag) != 0;
  const std::size_t offset = Unsigned(data, kHeader, 2);
  const std::size_t length = Unsigned(data, kHeader + 2, 2);
  if (length == 0 || length % 2 != 0 || names_at + offset + length > end) return std::nullopt;
  std::u16string name(length / 2, u'\0');
  for (std::size_t i = 0; i < name.size(); ++i) {
    name[i] = static_cast<char16_t>(Unsigned(data, names_at + offset + 2 * i, 2));
  }
  if (relative) return name;
  // The substitute name is in the native form, behind the prefix \??\ (spelt out below so that
  // no compiler reads a trigraph in it).
  const std::u16string_view native = u"\\?\?\\";
  if (!name.starts_with(native)) return name;
  const std::u16string rest = name.substr(native.size());
  if (rest.starts_with(u"UNC\\")) return u"\\\\" + rest.substr(4);
  if (rest.size() >= 2 && rest[1] == u':') return rest;  // a drive letter
  return u"\\\\?\\" + rest;                              // a volume name and the like
}

void RequireFolder(const Path& path, long native_error) {
  const auto info = StatNoFollow(path);
  if (info && info->type == EntryType::kDirectory) return;
  ThrowIoError(info && info->type == EntryType::kLink ? IoError::kIsLink : IoError::kAlreadyExists,
               native_error, Context("create folder", path));
}

}  // namespace internal

void WriteFileAtomic(const Path& path, std::string_view content, FolderFlush folder_flush) {
  WriteFileAtomic(
      path, [content](File& file) { file.WriteAll(content); }, folder_flush);
}

void WriteFileAtomic(const Path& path, const std::function<void(File&)>& write,
                     FolderFlush folder_flush) {
  // kCreateNew makes a clash with another writer's temporary file an error rather than a
  // shared file; a fresh random name then almost always succeeds.
  constexpr int kAttempts = 8;
  for (int attempt = 1;; ++attempt) {
    const Path temporary = internal::TemporarySibling(path);
    File file;
    try {
      file = File::Open(temporary, Access::kWrite, Disposition::kCreateNew, Share::kNone);
    } catch (const IOException& e) {
      if (e.Kind() == IoError::kAlreadyExists && attempt < kAttempts) continue;
      throw;
    }
    try {
      internal::MatchPermissions(file, path);
      write(file);
      file.Flush();
      file.Close();
      RenameReplace(temporary, path);
    } catch (...) {
      file.Close();
      try {
        RemoveFile(temporary);
      } catch (const Exception&) {
        // The first failure is the one worth reporting.
      }
      throw;
    }
    if (folder_flush == FolderFlush::kNow) {
      FlushDirectory(path.has_parent_path() ? path.parent_path() : Path("."));
    }
    return;
  }
}

namespace {

// Makes sure that `folder` exists as a folder. Folders above the one asked for may be links
// (a home folder moved to another disk, /var/run); only created entries are new.
void EnsureFolder(const Path& folder) {
  const auto info = StatNoFollow(folder);
  if (info && (info->type == EntryType::kDirectory || IsFolderLink(folder))) return;
  const Path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) EnsureFolder(parent);
  CreateDirectory(folder);
}

}  // namespace

void CreateDirectories(const Path& path) {
  const Path folder = path.has_filename() ? path : path.parent_path();
  if (const auto info = StatNoFollow(folder)) {
    if (info->type == EntryType::kDirectory) return;
    ThrowIoError(info->type == EntryType::kLink ? IoError::kIsLink : IoError::kNotADirectory, 0,
                 Context("create folder", folder));
  }
  const Path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) EnsureFolder(parent);
  CreateDirectory(folder);
}

bool IsRemovalLeftover(std::string_view name) {
  constexpr std::size_t kDigits = 16;
  if (name.size() != kRemovalLeftoverPrefix.size() + kDigits) return false;
  for (std::size_t i = 0; i < kRemovalLeftoverPrefix.size(); ++i) {
    const char c = name[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kRemovalLeftoverPrefix[i]) {
      return false;
    }
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kRemovalLeftoverPrefix.size()),
                     name.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                              (c >= 'A' && c <= 'F');
                     });
}

std::size_t RemoveLeftovers(const Path& folder) {
  std::vector<DirEntry> entries;
  try {
    entries = ListDirectory(folder);
  } catch (const IOException&) {
    return 0;
  } catch (const UnauthorizedAccessException&) {
    return 0;
  }
  std::size_t removed = 0;
  for (const DirEntry& entry : entries) {
    if (!IsRemovalLeftover(entry.name)) continue;
    try {
      if (RemoveTree(folder / PathFromUtf8(entry.name))) ++removed;
    } catch (const IOException&) {
    } catch (const UnauthorizedAccessException&) {
    }
  }
  return removed;
}

void ThrowFinalPathFailure(unsigned long error, std::string_view context) {
  constexpr unsigned long kPathNotFound = 3;  // ERROR_PATH_NOT_FOUND: no drive letter
  if (internal::RefusesRequest(error) || error == kPathNotFound) {
    ThrowIoError(IoError::kNotSupported, static_cast<long>(error), context);
  }
  ThrowWin32(error, context);
}

}  // namespace kova::files
