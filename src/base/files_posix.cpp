// POSIX implementation of files.h. Share modes are advisory here and therefore ignored: POSIX
// has no mandatory sharing, and the launcher's exclusion on Linux comes from LockFile and
// File::OpenHeld (flock).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/errors.h"
#include "base/files.h"
#include "base/files_internal.h"

namespace kova::files {

using internal::Context;
using internal::PathText;

namespace {

constexpr int kNoFollowDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

std::int64_t TicksOf(const struct timespec& time) {
  return kTicksAtUnixEpoch + static_cast<std::int64_t>(time.tv_sec) * 10'000'000 +
         time.tv_nsec / 100;
}

EntryInfo InfoOf(const struct stat& st) {
  EntryInfo info;
  if (S_ISREG(st.st_mode)) {
    info.type = EntryType::kFile;
  } else if (S_ISDIR(st.st_mode)) {
    info.type = EntryType::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    info.type = EntryType::kLink;
  }
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.last_write_ticks = TicksOf(st.st_mtim);
  info.volume = static_cast<std::uint64_t>(st.st_dev);
  info.file_id = static_cast<std::uint64_t>(st.st_ino);
  return info;
}

// The path itself when it exists, else its nearest existing ancestor (a folder about to be
// created still lies on the volume of its parent).
Path NearestExisting(const Path& path) {
  Path probe = path;
  struct stat st;
  while (::stat(probe.c_str(), &st) != 0 && probe.has_relative_path()) probe = probe.parent_path();
  return probe.empty() ? Path(".") : probe;
}

// Takes an exclusive flock on `fd` without waiting; false while another descriptor has one.
bool TryLock(int fd, const Path& path) {
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  ThrowErrno(errno, Context("lock", path));
}

// Whether `path` still names the file open as `fd` (false when it names another or nothing).
bool NamesFile(const Path& path, int fd) {
  struct stat held;
  struct stat named;
  if (::fstat(fd, &held) != 0) ThrowErrno(errno, Context("lock", path));
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return false;
    ThrowErrno(errno, Context("lock", path));
  }
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// How often a lock is taken again after the path turned out to name another file by then.
constexpr int kLockAttempts = 16;

int OpenFlags(Access access, Disposition disposition) {
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  switch (access) {
    case Access::kRead: flags |= O_RDONLY; break;
    case Access::kWrite: flags |= O_WRONLY; break;
    case Access::kReadWrite: flags |= O_RDWR; break;
    case Access::kAppend: flags |= O_WRONLY | O_APPEND; break;
  }
  switch (disposition) {
    case Disposition::kOpenExisting: break;
    case Disposition::kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case Disposition::kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case Disposition::kOpenAlways: flags |= O_CREAT; break;
  }
  return flags;
}

}  // namespace

File File::Open(const Path& path, Access access, Disposition disposition, Share /*share*/) {
  if (disposition != Disposition::kOpenExisting) internal::BeforeChange();
  // O_NONBLOCK keeps a FIFO planted at the path from hanging the open; it is cleared below.
  int fd;
  do {
    fd = ::open(path.c_str(), OpenFlags(access, disposition), 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) ThrowErrno(errno, Context("open", path));
  File file(fd, path);
  struct stat st;
  if (::fstat(fd, &st) != 0) ThrowErrno(errno, Context("open", path));
  if (!S_ISREG(st.st_mode)) {
    ThrowIoError(S_ISDIR(st.st_mode) ? IoError::kIsADirectory : IoError::kOther, 0,
                 Context("open", path));
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    ThrowErrno(errno, Context("open", path));
  }
  return file;
}

File File::OpenHeld(const Path& path, Access access, Disposition disposition) {
  // A holder renames the file only while it holds it: a path that names another file once the
  // lock is taken was renamed between this open and the lock, and is opened again.
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    File file = Open(path, access, disposition, Share::kRead);
    if (!TryLock(Descriptor(file.handle_), path)) {
      ThrowIoError(IoError::kSharingViolation, EWOULDBLOCK, Context("open", path));
    }
    if (NamesFile(path, Descriptor(file.handle_))) return file;
  }
  ThrowIoError(IoError::kSharingViolation, 0, Context("open", path));
}

void internal::MatchPermissions(File& temporary, const Path& target) {
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (::fchmod(Descriptor(temporary.native_handle()), st.st_mode & 07777) != 0) {
    ThrowErrno(errno, Context("set permissions of", temporary.path()));
  }
}

bool File::IsOpen() const noexcept { return handle_ >= 0; }

std::size_t File::Read(std::span<std::byte> buffer) {
  for (;;) {
    const ssize_t got = ::read(Descriptor(handle_), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) ThrowErrno(errno, Context("read", path_));
  }
}

void File::ReadAt(std::uint64_t offset, std::span<std::byte> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::pread(Descriptor(handle_), buffer.data() + done, buffer.size() - done,
                                static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, Context("read", path_));
    }
    if (got == 0) {
      throw EndOfStreamException(Context("read", path_) + ": the file ends before the data");
    }
    done += static_cast<std::size_t>(got);
  }
}

void File::WriteAll(std::span<const std::byte> data) {
  if (!data.empty()) internal::BeforeChange();
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = ::write(Descriptor(handle_), data.data() + done, data.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, Context("write", path_));
    }
    done += static_cast<std::size_t>(put);
  }
}

std::uint64_t File::Size() const { return Info().size; }

void File::Seek(std::uint64_t offset) {
  if (::lseek(Descriptor(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    ThrowErrno(errno, Context("seek", path_));
  }
}

std::uint64_t File::Position() const {
  const off_t at = ::lseek(Descriptor(handle_), 0, SEEK_CUR);
  if (at < 0) ThrowErrno(errno, Context("seek", path_));
  return static_cast<std::uint64_t>(at);
}

void File::Truncate(std::uint64_t size) {
  internal::BeforeChange();
  if (::ftruncate(Descriptor(handle_), static_cast<off_t>(size)) != 0) {
    ThrowErrno(errno, Context("truncate", path_));
  }
}

void File::Flush() {
  if (::fsync(Descriptor(handle_)) != 0) ThrowErrno(errno, Context("flush", path_));
}

void File::StartFlush(std::uint64_t offset, std::uint64_t length) noexcept {
#ifdef __linux__
  ::sync_file_range(Descriptor(handle_), static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

EntryInfo File::Info() const {
  struct stat st;
  if (::fstat(Descriptor(handle_), &st) != 0) ThrowErrno(errno, Context("stat", path_));
  return InfoOf(st);
}

FileIdentity File::Identity() const {
  const EntryInfo info = Info();
  return FileIdentity{info.volume, 0, info.file_id};
}

Path File::FinalPath() const {
  const std::string link = "/proc/self/fd/" + std::to_string(handle_);
  std::string target(4096, '\0');
  for (;;) {
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0) ThrowErrno(errno, Context("resolve", path_));
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return Path(target);
    }
    target.resize(target.size() * 2);
  }
}

void File::Close() noexcept {
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (handle_ >= 0) ::close(Descriptor(handle_));
  handle_ = -1;
}

std::optional<EntryInfo> StatNoFollow(const Path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return InfoOf(st);
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  ThrowErrno(errno, Context("stat", path));
}

std::optional<EntryInfo> StatFollow(const Path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return InfoOf(st);
  if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::nullopt;
  ThrowErrno(errno, Context("stat", path));
}

bool IsFolderLink(const Path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<Path> ReadLink(const Path& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) {
      if (errno == EINVAL || errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      ThrowErrno(errno, Context("read link", path));
    }
    // A full buffer may have cut the target short.
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return Path(std::move(target));
    }
    target.resize(target.size() * 2);
  }
}

bool RenameNoReplace(const Path& from, const Path& to) {
  internal::BeforeChange();
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  const int error = errno;
  if (error == EEXIST) return false;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) {
    ThrowErrno(error, Context("rename", from) + " to " + PathText(to));
  }
  // The file system has no atomic no-replace rename: a hard link fails on an existing name just
  // the same, and the old name is dropped afterwards.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    ThrowErrno(errno, Context("rename", from) + " to " + PathText(to));
  }
  if (::unlink(from.c_str()) != 0) ThrowErrno(errno, Context("remove", from));
  return true;
}

void RenameReplace(const Path& from, const Path& to) {
  internal::BeforeChange();
  if (::rename(from.c_str(), to.c_str()) != 0) {
    ThrowErrno(errno, Context("rename", from) + " to " + PathText(to));
  }
}

bool RenameReplaceIfLonger(const Path& from, const Path& to, std::uint64_t size) {
  std::optional<File> held;
  try {
    held.emplace(File::OpenHeld(from, Access::kRead, Disposition::kOpenExisting));
  } catch (const IOException& e) {
    if (e.Kind() == IoError::kNotFound) return false;
    throw;
  }
  if (held->Size() <= size) return false;
  RenameReplace(from, to);
  return true;
}

bool CreateDirectory(const Path& path) {
  internal::BeforeChange();
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  const int error = errno;
  if (error != EEXIST) ThrowErrno(error, Context("create folder", path));
  internal::RequireFolder(path, error);
  return false;
}

bool RemoveFile(const Path& path) {
  internal::BeforeChange();
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  ThrowErrno(errno, Context("remove", path));
}

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Opens a folder without following a link at its last component, relative to `at`.
DirHandle OpenFolderAt(int at, const char* name, const Path& shown) {
  const int fd = ::openat(at, name, kNoFollowDirectory);
  if (fd < 0) {
    const int error = errno;
    // Linux reports a link met with O_DIRECTORY | O_NOFOLLOW as "not a directory".
    struct stat st;
    if (error == ENOTDIR && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      ThrowIoError(IoError::kIsLink, error, Context("open folder", shown));
    }
    ThrowErrno(error, Context("open folder", shown));
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    ThrowErrno(error, Context("open folder", shown));
  }
  return DirHandle(dir);
}

std::vector<std::string> NamesIn(DIR* dir, const Path& shown) {
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) ThrowErrno(errno, Context("list folder", shown));
  std::sort(names.begin(), names.end());
  return names;
}

// Empties the folder open as `dir`. Every entry is looked at without following links and
// removed relative to the folder's descriptor, so a link swapped in for a folder while the tree
// is being removed is unlinked as a link, never descended into.
void RemoveContents(DIR* dir, const Path& shown) {
  const int at = ::dirfd(dir);
  for (const std::string& name : NamesIn(dir, shown)) {
    const Path child = shown / name;
    internal::BeforeChange();
    if (::unlinkat(at, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR && errno != EPERM) ThrowErrno(errno, Context("remove", child));
    DirHandle sub;
    try {
      sub = OpenFolderAt(at, name.c_str(), child);
    } catch (const IOException& e) {
      // Replaced by a link or a file since the unlink attempt: remove that instead.
      if (e.Kind() != IoError::kIsLink && e.Kind() != IoError::kNotADirectory &&
          e.Kind() != IoError::kNotFound) {
        throw;
      }
      internal::BeforeChange();
      if (::unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT) {
        ThrowErrno(errno, Context("remove", child));
      }
      continue;
    }
    RemoveContents(sub.get(), child);
    internal::BeforeChange();
    if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      ThrowErrno(errno, Context("remove", child));
    }
  }
}

}  // namespace

bool RemoveTree(const Path& path) {
  const auto info = StatNoFollow(path);
  if (!info) return false;
  if (info->type != EntryType::kDirectory) return RemoveFile(path);
  {
    const DirHandle dir = OpenFolderAt(AT_FDCWD, path.c_str(), path);
    RemoveContents(dir.get(), path);
  }
  internal::BeforeChange();
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) ThrowErrno(errno, Context("remove", path));
  return true;
}

bool RemoveEmptyFolder(const Path& path) {
  const auto info = StatNoFollow(path);
  if (!info) return false;
  if (info->type == EntryType::kLink) return RemoveFile(path);
  if (info->type != EntryType::kDirectory) return false;
  internal::BeforeChange();
  if (::rmdir(path.c_str()) == 0) return true;
  if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST) return false;
  ThrowErrno(errno, Context("remove", path));
}

void ClearAttributes(const Path&) {}

void FlushDirectory(const Path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) ThrowErrno(errno, Context("flush folder", path));
  // Some file systems cannot sync a folder; the rename was then as durable as it gets.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    const int error = errno;
    ::close(fd);
    ThrowErrno(error, Context("flush folder", path));
  }
  ::close(fd);
}

std::vector<DirEntry> ListDirectory(const Path& path) {
  const DirHandle dir = OpenFolderAt(AT_FDCWD, path.c_str(), path);
  std::vector<DirEntry> entries;
  for (std::string& name : NamesIn(dir.get(), path)) {
    struct stat st;
    if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since the listing
      ThrowErrno(errno, Context("stat", path / name));
    }
    entries.push_back(DirEntry{std::move(name), InfoOf(st)});
  }
  return entries;
}

std::uint64_t FreeBytes(const Path& path) {
  const Path probe = NearestExisting(path);
  struct statvfs st;
  if (::statvfs(probe.c_str(), &st) != 0) ThrowErrno(errno, Context("free space of", probe));
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

namespace {

bool IsNetworkFileSystem(std::uint64_t magic) {
  switch (magic) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kernel AFS
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
    case 0x01021997:  // 9P
      return true;
    default:
      // FUSE (sshfs and the like) cannot be told apart from a local FUSE file system.
      return false;
  }
}

}  // namespace

bool IsOnNetworkVolume(const Path& path) {
  const Path probe = NearestExisting(path);
  struct statfs st;
  if (::statfs(probe.c_str(), &st) != 0) ThrowErrno(errno, Context("volume of", probe));
  return IsNetworkFileSystem(static_cast<std::uint64_t>(static_cast<std::uint32_t>(st.f_type)));
}

LockFile::~LockFile() {
  // The file stays: deleting it would let a third process lock a fresh inode while a second one
  // still holds the old, unlinked one.
  if (handle_ >= 0) ::close(Descriptor(handle_));
}

std::optional<LockFile> LockFile::TryAcquire(const Path& path, LockRelease /*release*/) {
  // A holder never deletes the file, but someone else may replace it; the lock then sits on an
  // inode that the path no longer names, so the check after locking retries with the new file.
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
    if (fd < 0) ThrowErrno(errno, Context("lock", path));
    LockFile lock(fd, path);
    if (!TryLock(fd, path)) return std::nullopt;
    if (NamesFile(path, fd)) return lock;
  }
  ThrowIoError(IoError::kSharingViolation, 0, Context("lock", path));
}

}  // namespace kova::files
