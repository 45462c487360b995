// The file-system seam. Portable declarations; files_posix.cpp and files_win.cpp implement them.
// Rules every implementation keeps:
//  - every descriptor or handle is close-on-exec / not inheritable;
//  - nothing here follows a symbolic link (or, on Windows, a reparse point) unless the function
//    says so; a link met where a file or folder is expected fails with IoError::kIsLink;
//  - failures throw the types of base/errors.h with "<what> <path>: <reason>" messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// <windows.h> defines CreateDirectory as a macro; the function below has the same name.
#ifdef CreateDirectory
#undef CreateDirectory
#endif

namespace kova::files {

using Path = std::filesystem::path;

// What other openers may do while a file is open (Windows share modes; advisory on POSIX).
enum class Share : unsigned { kNone = 0, kRead = 1, kWrite = 2, kDelete = 4 };
constexpr Share operator|(Share a, Share b) {
  return static_cast<Share>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool HasFlag(Share set, Share flag) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

enum class Access { kRead, kWrite, kReadWrite, kAppend };
enum class Disposition {
  kOpenExisting,  // fails with kNotFound when missing
  kCreateNew,     // fails with kAlreadyExists when present
  kCreateAlways,  // created or truncated
  kOpenAlways,    // opened, or created when missing
};

enum class EntryType { kFile, kDirectory, kLink, kOther };

struct EntryInfo {
  EntryType type = EntryType::kOther;
  std::uint64_t size = 0;
  // Last write time as UTC ticks: 100-nanosecond intervals since 0001-01-01T00:00:00Z.
  std::int64_t last_write_ticks = 0;
  // Identity of the file (device and inode, or volume serial and file index).
  std::uint64_t volume = 0;
  std::uint64_t file_id = 0;
};

// The identity of a file where the volume gives one: its volume and a file id of up to 128 bits
// (id_high is 0 where the volume has only a 64-bit index, and on POSIX: device and inode).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t id_high = 0;
  std::uint64_t id_low = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct DirEntry {
  std::string name;  // UTF-8
  EntryInfo info;
};

// An open file, move-only; closed on destruction.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens a regular file without following a link at its last component.
  static File Open(const Path& path, Access access, Disposition disposition,
                   Share share = Share::kRead);
  // Opens like Open, sharing only reading, and holds the file until it is closed against every
  // other holder: opening it held, or RenameReplaceIfLonger on it, then throws IOException of
  // the kind IoError::kSharingViolation. So the file held is, for as long as it is held, the one
  // its path names, and only its holder writes to it. Windows does this through the share mode
  // (a holder's open keeps out writing and deletion); on POSIX, where share modes are advisory,
  // through an exclusive flock, taken after the open and followed by a check that the path still
  // names the file (another holder may have renamed it in between: the path is opened again).
  // Not with kCreateAlways, whose truncation would come before the hold.
  static File OpenHeld(const Path& path, Access access, Disposition disposition);

  bool IsOpen() const noexcept;
  const Path& path() const noexcept { return path_; }
  // Reads up to buffer.size() bytes; 0 at the end of the file.
  std::size_t Read(std::span<std::byte> buffer);
  // Reads exactly buffer.size() bytes at offset or throws EndOfStreamException.
  void ReadAt(std::uint64_t offset, std::span<std::byte> buffer);
  void WriteAll(std::span<const std::byte> data);
  void WriteAll(std::string_view data);
  std::uint64_t Size() const;
  void Seek(std::uint64_t offset);
  // The offset at which the next Read starts.
  std::uint64_t Position() const;
  void Truncate(std::uint64_t size);
  // Flushes the file's data and metadata to the disk.
  void Flush();
  // Starts writing the range's data to the disk without waiting for it, so that a later Flush
  // has less left to wait for. A hint: nothing happens where the platform has no such call.
  void StartFlush(std::uint64_t offset, std::uint64_t length) noexcept;
  EntryInfo Info() const;
  // The open file's identity: on Windows the 128-bit file id where the volume has one, else the
  // 64-bit file index.
  FileIdentity Identity() const;
  // The path the system gives the open file now, every link and junction on the way resolved
  // (on Windows the "\\?\" form of GetFinalPathNameByHandle). Where the system gives no such
  // path (some virtual and RAM-disk file systems, a volume with no drive letter), it throws
  // IOException of the kind IoError::kNotSupported; any other failure is of another kind (see
  // ThrowFinalPathFailure).
  Path FinalPath() const;
  void Close() noexcept;

  // The platform handle (int on POSIX, HANDLE on Windows), for the few callers that need it.
  std::intptr_t native_handle() const noexcept { return handle_; }

 private:
  File(std::intptr_t handle, Path path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_ = -1;
  Path path_;
  // Opened with Access::kAppend: on Windows each write is sent to the end of the file (POSIX
  // does it through O_APPEND).
  bool append_ = false;
};

// How FinalPath fails on Windows, for the Win32 error `error` of GetFinalPathNameByHandle on an
// open file: the errors that say the system gives the file no path in the form asked for (the
// file system knows no such request, or the volume has no drive letter: ERROR_PATH_NOT_FOUND,
// which for a file held open can mean nothing else) are IoError::kNotSupported; any other is
// mapped as every Win32 error is. Written once for every platform, so that it is tested
// everywhere.
[[noreturn]] void ThrowFinalPathFailure(unsigned long error, std::string_view context);

// Information about the entry at path itself (a link is reported as kLink); none when missing.
std::optional<EntryInfo> StatNoFollow(const Path& path);
bool Exists(const Path& path);
// Where a chain of links at path's own name ends (path itself when it is no link); a relative
// target counts from the link's folder. Links in the folders above are left as they are.
Path FollowLinks(const Path& path);
// Information about the entry that path leads to, links followed to the end; none when nothing
// is there (a dangling link included).
std::optional<EntryInfo> StatFollow(const Path& path);
// Whether the entry at path is a link that leads, through any chain of links, to a folder.
bool IsFolderLink(const Path& path);
// The target that the link at path names, as stored (a relative target stays relative); none
// when the entry is not a link. On Windows: a symbolic link's or a junction's reparse data.
std::optional<Path> ReadLink(const Path& path);

// Reads a whole file, refusing (IOException kind kTooLarge) one longer than max_bytes.
std::string ReadFileCapped(const Path& path, std::uint64_t max_bytes, Share share = Share::kRead);

// Writes a file so that a crash leaves either the old or the new content: a temporary file in the
// same folder, flushed, renamed over the target, then the folder flushed. A caller writing many
// files into one folder may pass kByCaller and flush the folder once after the last of them.
enum class FolderFlush { kNow, kByCaller };
void WriteFileAtomic(const Path& path, std::string_view content,
                     FolderFlush folder_flush = FolderFlush::kNow);
// The same with the content written by `write` into the open temporary file, so that a large
// content need not be held whole in memory. When `write` throws, the temporary file is removed,
// the target is left as it was, and the exception passes unchanged.
void WriteFileAtomic(const Path& path, const std::function<void(File&)>& write,
                     FolderFlush folder_flush = FolderFlush::kNow);

// Renames without ever replacing: returns false when `to` exists (nothing changed).
bool RenameNoReplace(const Path& from, const Path& to);
// Renames, replacing an existing file at `to`.
void RenameReplace(const Path& from, const Path& to);
// Renames `from` to `to` as RenameReplace does when `from` is longer than `size` bytes, and says
// whether it did; false when nothing is there. The length is read and the rename made while the
// file is held as File::OpenHeld holds it, so no other holder adds to the file or renames it in
// between, and one that waited for it finds a new file at the path afterwards. On Windows the
// rename goes through the held handle.
bool RenameReplaceIfLonger(const Path& from, const Path& to, std::uint64_t size);

void CreateDirectories(const Path& path);
// Creates one folder; false when it already exists as a folder (a link there throws kIsLink).
bool CreateDirectory(const Path& path);
// Removes a file or a link (as a link, never its target); false when nothing was there.
bool RemoveFile(const Path& path);
// Removes a folder only when it is empty, or a link as a link; false when nothing was there, the
// folder is not empty, or the entry is a file.
bool RemoveEmptyFolder(const Path& path);
// Removes a tree without following links: a link inside is removed as a link, and its target is
// left untouched. On Windows each entry's read-only, hidden and system attributes are cleared
// before it is deleted, as a read-only file or folder refuses deletion. False when nothing was
// there. Where Windows refuses the POSIX deletion (FAT volumes, older systems), an entry that
// another program holds open is first moved out beside the tree's top as
// ".kova-deleted-<16 hex digits>", where it goes when the holder lets go; an interrupted run can
// leave such an entry behind (see IsRemovalLeftover).
bool RemoveTree(const Path& path);
// The name prefix of an entry RemoveTree moved out to delete it.
inline constexpr std::string_view kRemovalLeftoverPrefix = ".kova-deleted-";
// Whether `name` is such an entry's (the prefix, any case, and 16 hex digits): its content was
// already being deleted, so whoever finds one may pass over it or remove it.
bool IsRemovalLeftover(std::string_view name);
// Removes the removal leftovers directly in `folder`; one still held stays for a later run, and
// a folder that cannot be listed is left alone. The number removed.
std::size_t RemoveLeftovers(const Path& folder);
// Clears the read-only, hidden and system attributes of the file or folder at path (a link is
// left alone). Nothing to do on POSIX, where no attribute stops a rename or a deletion.
void ClearAttributes(const Path& path);
// Flushes a folder's entries to the disk (no-op where the platform has no such call).
void FlushDirectory(const Path& path);

// The entries of a folder (without "." and ".."), links reported as links and not followed.
std::vector<DirEntry> ListDirectory(const Path& path);

// Free bytes available to the caller on the volume that holds path.
std::uint64_t FreeBytes(const Path& path);
// Whether the path lies on a network volume (a remote drive or a network file system).
bool IsOnNetworkVolume(const Path& path);

// What becomes of a lock file on Windows when its holder releases it (or ends). POSIX always
// leaves the file in place (see files_posix.cpp).
enum class LockRelease { kDelete, kKeep };

// An exclusive lock file: held by at most one process (and one object) at a time, released when
// the object is destroyed or the process ends.
class LockFile {
 public:
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  // None when another holder has it; throws for any other failure.
  static std::optional<LockFile> TryAcquire(const Path& path,
                                            LockRelease release = LockRelease::kDelete);
  const Path& path() const noexcept { return path_; }

 private:
  LockFile(std::intptr_t handle, Path path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_ = -1;
  Path path_;
};

// For crash tests: a function called before each step of this seam that changes what is stored,
// or tries to (a file created or truncated, bytes written, an entry renamed, created or removed,
// attributes cleared), on the thread that takes it, so that a test can end the process there and
// stop the product's real steps at any one of their writes. Taking a lock file is no such step.
// None by default; set it before the work it watches starts.
using ChangeHook = void (*)();
void SetChangeHook(ChangeHook hook) noexcept;

// UTC ticks (100 ns since 0001-01-01) for a Unix time in nanoseconds, and back.
constexpr std::int64_t kTicksAtUnixEpoch = 621355968000000000LL;

}  // namespace kova::files
