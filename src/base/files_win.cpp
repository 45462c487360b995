// Win32 implementation of files.h. Nothing opens through a reparse point: every CreateFileW
// carries FILE_FLAG_OPEN_REPARSE_POINT and refuses what turns out to be a link. Handles are
// never inheritable (no SECURITY_ATTRIBUTES asks for it).
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/files_internal.h"
#include "base/text.h"
#include "base/win_path.h"

namespace kova::files {

using internal::Context;
using internal::PathText;
using win::Win32Path;

namespace {

// 0001-01-01 to 1601-01-01 in 100 ns ticks: FILETIME counts from the latter.
constexpr std::int64_t kTicksAt1601 = 504'911'232'000'000'000LL;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kMaxChunk = 1u << 30;

HANDLE Win(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

[[noreturn]] void ThrowLast(std::string_view what, const Path& path) {
  ThrowWin32(GetLastError(), Context(what, path));
}

std::int64_t TicksOf(const FILETIME& time) {
  return kTicksAt1601 + static_cast<std::int64_t>(
                            (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                            time.dwLowDateTime);
}

bool IsLinkTag(DWORD tag) { return internal::IsNameSurrogate(tag); }

EntryType TypeOf(DWORD attributes, DWORD tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(tag)) return EntryType::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryType::kOther;
  return EntryType::kFile;
}

struct Stat {
  EntryInfo info;
  DWORD attributes = 0;
};

Stat StatOf(HANDLE handle, const Path& shown) {
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(handle, &data)) ThrowLast("stat", shown);
  // A reparse point whose tag cannot be read counts as a link: refusing is the safe side.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  tag.ReparseTag = 0x20000000;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag);
  }
  Stat stat;
  stat.attributes = data.dwFileAttributes;
  stat.info.type = TypeOf(data.dwFileAttributes, tag.ReparseTag);
  stat.info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stat.info.last_write_ticks = TicksOf(data.ftLastWriteTime);
  stat.info.volume = data.dwVolumeSerialNumber;
  stat.info.file_id = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
  return stat;
}

Stat StatOf(const WIN32_FIND_DATAW& data) {
  Stat stat;
  stat.attributes = data.dwFileAttributes;
  // dwReserved0 holds the reparse tag when the entry is a reparse point.
  stat.info.type = TypeOf(data.dwFileAttributes, data.dwReserved0);
  stat.info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stat.info.last_write_ticks = TicksOf(data.ftLastWriteTime);
  return stat;
}

class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    ScopedHandle dropped(handle_);
    handle_ = other.release();
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH || error == ERROR_DIRECTORY;
}

struct Found {
  std::wstring name;
  Stat stat;
};

// The entries of a folder by FindFirstFileExW (which follows a link at the folder itself: the
// callers check the folder first).
std::vector<Found> FindAll(const Path& folder) {
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileExW(Win32Path(folder / L"*").c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return {};
    ThrowLast("list folder", folder);
  }
  std::vector<Found> found;
  do {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") found.push_back({std::wstring(name), StatOf(data)});
  } while (FindNextFileW(find, &data));
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) ThrowWin32(error, Context("list folder", folder));
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.name < b.name; });
  return found;
}

std::optional<Stat> StatPath(const Path& path) {
  const ScopedHandle handle(CreateFileW(
      Win32Path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (handle.valid()) return StatOf(handle.get(), path);
  const DWORD error = GetLastError();
  if (IsMissing(error)) return std::nullopt;
  if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
    ThrowWin32(error, Context("stat", path));
  }
  // Files that cannot be opened even for attributes (the paging file) still list.
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileExW(Win32Path(path).c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) ThrowWin32(error, Context("stat", path));
  FindClose(find);
  return StatOf(data);
}

DWORD DesiredAccess(Access access) {
  switch (access) {
    case Access::kRead: return GENERIC_READ;
    case Access::kWrite: return GENERIC_WRITE;
    case Access::kReadWrite: return GENERIC_READ | GENERIC_WRITE;
    case Access::kAppend: return GENERIC_WRITE;
  }
  return GENERIC_READ;
}

DWORD ShareMode(Share share) {
  DWORD mode = 0;
  if (HasFlag(share, Share::kRead)) mode |= FILE_SHARE_READ;
  if (HasFlag(share, Share::kWrite)) mode |= FILE_SHARE_WRITE;
  if (HasFlag(share, Share::kDelete)) mode |= FILE_SHARE_DELETE;
  return mode;
}

DWORD CreationOf(Disposition disposition) {
  switch (disposition) {
    case Disposition::kOpenExisting: return OPEN_EXISTING;
    case Disposition::kCreateNew: return CREATE_NEW;
    // Truncated only after the link check: CREATE_ALWAYS would overwrite a link itself.
    case Disposition::kCreateAlways: return OPEN_ALWAYS;
    case Disposition::kOpenAlways: return OPEN_ALWAYS;
  }
  return OPEN_EXISTING;
}

bool RemoveEntry(const Path& path, DWORD attributes) {
  internal::BeforeChange();
  const std::wstring name = Win32Path(path);
  const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(name.c_str())
                                                                : DeleteFileW(name.c_str());
  if (removed) return true;
  if (IsMissing(GetLastError())) return false;
  ThrowLast("remove", path);
}

// The attributes that make Windows refuse to delete (read-only) or to replace (hidden, system)
// an entry.
constexpr DWORD kClearedAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

void ClearAttributesOf(HANDLE handle, DWORD attributes, const Path& shown) {
  if ((attributes & kClearedAttributes) == 0) return;
  internal::BeforeChange();
  constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                              FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
  // Zero times are left as they are; NORMAL keeps the attribute word from reading "unchanged".
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = (attributes & kSettable) | FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) {
    ThrowLast("clear the attributes of", shown);
  }
}

// Opens the entry at path itself (never a link's target) for the given access; invalid when it
// is missing.
ScopedHandle OpenEntry(const Path& path, DWORD access, std::string_view what) {
  ScopedHandle handle(
      CreateFileW(Win32Path(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    if (!IsMissing(error)) ThrowWin32(error, Context(what, path));
  }
  return handle;
}

// The entries of the folder open as `folder` (which needs FILE_LIST_DIRECTORY access), read
// through that handle, so the listing is of the very folder that was checked.
std::vector<Found> FindAllThrough(HANDLE folder, const Path& shown) {
  std::vector<Found> found;
  std::vector<std::uint64_t> buffer(8 * 1024);  // 64 KiB, aligned for the entries
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(folder, kind, buffer.data(),
                                      static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
      const DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_FILES) break;
      ThrowWin32(error, Context("list folder", shown));
    }
    kind = FileIdBothDirectoryInfo;
    const auto* bytes = reinterpret_cast<const std::byte*>(buffer.data());
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + at);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(WCHAR));
      if (name != L"." && name != L"..") {
        Stat stat;
        stat.attributes = entry->FileAttributes;
        // EaSize holds the reparse tag when the entry is a reparse point.
        stat.info.type = TypeOf(entry->FileAttributes, entry->EaSize);
        found.push_back({std::wstring(name), stat});
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  return found;
}

// What removing an entry needs: deletion, its attributes, and for a folder its listing (on a
// file the same bit would ask to read data).
DWORD RemovalAccess(bool folder) {
  return DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE |
         (folder ? FILE_LIST_DIRECTORY : 0);
}

// Opens `name` inside the folder open as `parent` with `access` and `share`, without following a
// reparse point at it. Opening relative to the parent's handle means no path is resolved again,
// so a junction swapped in for a folder on the way cannot lead the removal elsewhere. The status
// of the open through `status`.
ScopedHandle OpenChildAs(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG share,
                         NTSTATUS& status) {
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK done{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  status = NtCreateFile(&handle, access, &attributes, &done, nullptr, 0, share, FILE_OPEN,
                        FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT |
                            FILE_SYNCHRONOUS_IO_NONALERT,
                        nullptr, 0);
  return ScopedHandle(status >= 0 ? handle : INVALID_HANDLE_VALUE);
}

// Opens `name` for its removal (see OpenChildAs); invalid when it is gone.
ScopedHandle OpenChild(HANDLE parent, const std::wstring& name, bool folder, const Path& shown) {
  NTSTATUS status = 0;
  ScopedHandle handle = OpenChildAs(parent, name, RemovalAccess(folder), kShareAll, status);
  if (status >= 0) return handle;
  const DWORD error = RtlNtStatusToDosError(status);
  if (IsMissing(error)) return ScopedHandle(INVALID_HANDLE_VALUE);
  ThrowWin32(error, Context("remove", shown));
}

// Whether another program has the entry `name` of `parent` open for its content (reading,
// writing or running it; for a folder, listing it): an open that asks to delete it and lets
// nobody else at its content is then refused for sharing. A classic deletion of such an entry
// waits in its folder until the holder lets go.
bool HeldByAnother(HANDLE parent, const std::wstring& name) {
  constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043);
  NTSTATUS status = 0;
  const ScopedHandle probe =
      OpenChildAs(parent, name, DELETE | SYNCHRONIZE, FILE_SHARE_DELETE, status);
  return status == kSharingViolation;
}

// The extended disposition class and its flags: delete, POSIX semantics (the name goes at once,
// even while another program holds the entry open with delete sharing), ignore read-only.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kPosixDelete = 0x1 | 0x2 | 0x10;

// The extended disposition class refused (FAT volumes, Windows before 10 1709): the classic
// deletion is used then.
bool RefusesClass(DWORD error) { return internal::RefusesRequest(error); }

// The rename record for `name`, a full path, or where `folder` is not null, a name in the folder
// open as `folder`. It replaces an existing file there only when `replace` says so.
std::vector<std::byte> RenameRecord(HANDLE folder, const std::wstring& name, bool replace = false) {
  const auto name_bytes = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::vector<std::byte> record(offsetof(FILE_RENAME_INFO, FileName) + name_bytes +
                                sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(record.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = folder;
  rename->FileNameLength = name_bytes;
  std::copy(name.begin(), name.end(), rename->FileName);
  return record;
}

// Renames the entry open as `handle` to the full path `target`; false when that is refused.
bool RenameTo(HANDLE handle, const std::wstring& target) {
  std::vector<std::byte> record = RenameRecord(nullptr, target);
  return SetFileInformationByHandle(handle, FileRenameInfo, record.data(),
                                    static_cast<DWORD>(record.size())) != 0;
}

// Renames the entry open as `handle` to `name` in the folder open as `folder`, through the
// folder's handle as the rest of the removal reaches entries, not through its path. The native
// call takes the record as it is: SetFileInformationByHandle would make the name a full path
// (against the current folder) first.
void RenameInto(HANDLE handle, HANDLE folder, const std::wstring& name) {
  std::vector<std::byte> record = RenameRecord(folder, name);
  IO_STATUS_BLOCK done{};
  NtSetInformationFile(handle, &done, record.data(), static_cast<ULONG>(record.size()),
                       FileRenameInformation);
}

// The name an entry is moved out under: ".kova-deleted-" and its file index in hex.
std::wstring AsideName(const EntryInfo& info) {
  std::wstring name(kRemovalLeftoverPrefix.begin(), kRemovalLeftoverPrefix.end());
  for (int shift = 60; shift >= 0; shift -= 4) {
    name += L"0123456789abcdef"[(info.file_id >> shift) & 0xF];
  }
  return name;
}

// Where the entry being removed sits: the folder open as `handle` that holds it under `name`
// (null for the tree's top), and `aside`, the folder that holds the tree's top.
struct Place {
  HANDLE parent = nullptr;
  std::wstring name;
  const std::wstring* aside = nullptr;
};

// Deletes the entry open as `handle`, which may be replaced by another handle to the same entry.
// Where the system refuses POSIX semantics, a classic deletion leaves a held entry in its folder
// until the last handle closes, which keeps the folder from being removed: an entry below the
// tree's top that another program holds is then first moved out beside the top (into `aside`),
// where it goes when its holder lets go. When its deletion is refused even so, it is put back
// under its own name, so that nothing is left under a name nobody looks for.
void DeleteThrough(ScopedHandle& handle, const Stat& stat, const Place& place, const Path& shown) {
  internal::BeforeChange();
  FILE_DISPOSITION_INFO_EX posix{kPosixDelete};
  if (SetFileInformationByHandle(handle.get(), kFileDispositionInfoEx, &posix, sizeof posix)) {
    return;
  }
  if (const DWORD error = GetLastError(); !RefusesClass(error)) {
    ThrowWin32(error, Context("remove", shown));
  }
  ClearAttributesOf(handle.get(), stat.attributes, shown);
  bool moved = false;
  if (place.aside != nullptr) {
    if (stat.info.type == EntryType::kDirectory) {
      // The folder was opened to be listed, which would count as holding it: opened again
      // without that right (the same folder, else it changed meanwhile and is left alone).
      handle = OpenChild(place.parent, place.name, false, shown);
      if (!handle.valid()) return;
      const EntryInfo again = StatOf(handle.get(), shown).info;
      if (again.volume != stat.info.volume || again.file_id != stat.info.file_id) {
        ThrowIoError(IoError::kOther, 0, Context("remove", shown) + ": it changed meanwhile");
      }
    }
    moved = HeldByAnother(place.parent, place.name) &&
            RenameTo(handle.get(), *place.aside + L"\\" + AsideName(stat.info));
  }
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (SetFileInformationByHandle(handle.get(), FileDispositionInfo, &dispose, sizeof dispose)) {
    return;
  }
  const DWORD error = GetLastError();
  if (moved) RenameInto(handle.get(), place.parent, place.name);
  ThrowWin32(error, Context("remove", shown));
}

// Removes the entry open as `handle` and, for a folder, everything in it. Each entry is checked,
// listed and deleted through its own handle, so a link is removed as a link and never descended
// into.
void RemoveThrough(ScopedHandle& handle, const Path& shown, const Place& place) {
  const Stat stat = StatOf(handle.get(), shown);
  if (stat.info.type == EntryType::kDirectory) {
    const std::wstring parent = place.aside ? L"" : Win32Path(shown.parent_path());
    for (const Found& entry : FindAllThrough(handle.get(), shown)) {
      const Path child = shown / entry.name;
      bool folder = entry.stat.info.type == EntryType::kDirectory;
      ScopedHandle opened = OpenChild(handle.get(), entry.name, folder, child);
      if (opened.valid() && !folder &&
          StatOf(opened.get(), child).info.type == EntryType::kDirectory) {
        // A file when listed, a folder now: opened again so that it can be listed.
        folder = true;
        opened = OpenChild(handle.get(), entry.name, folder, child);
      }
      if (opened.valid()) {
        RemoveThrough(opened, child,
                      Place{handle.get(), entry.name, place.aside ? place.aside : &parent});
      }
    }
  }
  DeleteThrough(handle, stat, place, shown);
}

// The nearest existing folder at or above path (GetDiskFreeSpaceExW takes only folders).
Path NearestExisting(const Path& path) {
  Path probe = path;
  DWORD attributes;
  while (((attributes = GetFileAttributesW(Win32Path(probe).c_str())) == INVALID_FILE_ATTRIBUTES ||
          !(attributes & FILE_ATTRIBUTE_DIRECTORY)) &&
         probe.has_relative_path()) {
    probe = probe.parent_path();
  }
  return probe.empty() ? Path(".") : probe;
}

}  // namespace

File File::Open(const Path& path, Access access, Disposition disposition, Share share) {
  if (disposition != Disposition::kOpenExisting) internal::BeforeChange();
  const DWORD desired = DesiredAccess(access) | FILE_READ_ATTRIBUTES;
  const HANDLE handle =
      CreateFileW(Win32Path(path).c_str(), desired, ShareMode(share), nullptr,
                  CreationOf(disposition), FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                  nullptr);
  const DWORD error = GetLastError();
  File file(reinterpret_cast<std::intptr_t>(handle), path);
  if (!file.IsOpen()) {
    const DWORD attributes = GetFileAttributesW(Win32Path(path).c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      ThrowIoError(IoError::kIsADirectory, error, Context("open", path));
    }
    ThrowWin32(error, Context("open", path));
  }
  Stat stat = StatOf(Win(file.handle_), path);
  if (stat.info.type == EntryType::kLink) ThrowIoError(IoError::kIsLink, 0, Context("open", path));
  if (stat.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A compressed, deduplicated or cloud file: FILE_FLAG_OPEN_REPARSE_POINT bypasses the filter
    // that gives its content, so it is opened again without. Had a link been swapped in
    // meanwhile, the second open would reach its target, which has another identity.
    const EntryInfo first = stat.info;
    file.Close();
    const HANDLE again = CreateFileW(Win32Path(path).c_str(), desired, ShareMode(share), nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (again == INVALID_HANDLE_VALUE) ThrowLast("open", path);
    file.handle_ = reinterpret_cast<std::intptr_t>(again);
    stat = StatOf(again, path);
    if (stat.info.volume != first.volume || stat.info.file_id != first.file_id) {
      ThrowIoError(IoError::kIsLink, 0, Context("open", path));
    }
  }
  if (stat.info.type != EntryType::kFile || GetFileType(Win(file.handle_)) != FILE_TYPE_DISK) {
    ThrowIoError(stat.info.type == EntryType::kDirectory ? IoError::kIsADirectory : IoError::kOther,
                 0, Context("open", path));
  }
  if (disposition == Disposition::kCreateAlways && stat.info.size != 0) file.Truncate(0);
  file.append_ = access == Access::kAppend;
  return file;
}

// The share mode is the hold: a holder's open keeps out writing and deletion, and so every other
// holder's open and every rename.
File File::OpenHeld(const Path& path, Access access, Disposition disposition) {
  return Open(path, access, disposition, Share::kRead);
}

void internal::MatchPermissions(File&, const Path&) {}

bool File::IsOpen() const noexcept { return Win(handle_) != INVALID_HANDLE_VALUE; }

std::size_t File::Read(std::span<std::byte> buffer) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), kMaxChunk));
  if (ReadFile(Win(handle_), buffer.data(), want, &got, nullptr)) return got;
  const DWORD error = GetLastError();
  if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
  ThrowWin32(error, Context("read", path_));
}

// Note: on a synchronous handle a positioned read also moves the file position.
void File::ReadAt(std::uint64_t offset, std::span<std::byte> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::uint64_t at = offset + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, kMaxChunk));
    if (!ReadFile(Win(handle_), buffer.data() + done, want, &got, &where)) {
      const DWORD error = GetLastError();
      if (error != ERROR_HANDLE_EOF) ThrowWin32(error, Context("read", path_));
      got = 0;
    }
    if (got == 0) {
      throw EndOfStreamException(Context("read", path_) + ": the file ends before the data");
    }
    done += got;
  }
}

void File::WriteAll(std::span<const std::byte> data) {
  if (!data.empty()) internal::BeforeChange();
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, kMaxChunk));
    // An offset of all ones writes at the end of the file, as one step with the size update.
    OVERLAPPED at_end{};
    at_end.Offset = at_end.OffsetHigh = 0xFFFFFFFF;
    if (!WriteFile(Win(handle_), data.data() + done, want, &put, append_ ? &at_end : nullptr)) {
      ThrowLast("write", path_);
    }
    done += put;
  }
}

std::uint64_t File::Size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(Win(handle_), &size)) ThrowLast("stat", path_);
  return static_cast<std::uint64_t>(size.QuadPart);
}

void File::Seek(std::uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(Win(handle_), to, nullptr, FILE_BEGIN)) ThrowLast("seek", path_);
}

std::uint64_t File::Position() const {
  LARGE_INTEGER at;
  if (!SetFilePointerEx(Win(handle_), LARGE_INTEGER{}, &at, FILE_CURRENT)) ThrowLast("seek", path_);
  return static_cast<std::uint64_t>(at.QuadPart);
}

void File::Truncate(std::uint64_t size) {
  internal::BeforeChange();
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(Win(handle_), FileEndOfFileInfo, &end, sizeof end)) {
    ThrowLast("truncate", path_);
  }
}

void File::Flush() {
  if (!FlushFileBuffers(Win(handle_))) ThrowLast("flush", path_);
}

// The system's lazy writer already writes dirty pages out in the background.
void File::StartFlush(std::uint64_t, std::uint64_t) noexcept {}

EntryInfo File::Info() const { return StatOf(Win(handle_), path_).info; }

FileIdentity File::Identity() const {
  FileIdentity identity;
  // The 128-bit id (ReFS needs all of it); a system or file system without the class gives the
  // 64-bit index instead.
  FILE_ID_INFO id{};
  if (GetFileInformationByHandleEx(Win(handle_), FileIdInfo, &id, sizeof id)) {
    identity.volume = id.VolumeSerialNumber;
    for (int i = 0; i < 8; ++i) {
      identity.id_high = (identity.id_high << 8) | id.FileId.Identifier[15 - i];
      identity.id_low = (identity.id_low << 8) | id.FileId.Identifier[7 - i];
    }
    return identity;
  }
  const EntryInfo info = Info();
  identity.volume = info.volume;
  identity.id_low = info.file_id;
  return identity;
}

Path File::FinalPath() const {
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(Win(handle_), final.data(),
                                                   static_cast<DWORD>(final.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) ThrowFinalPathFailure(GetLastError(), Context("resolve", path_));
    if (length < final.size()) {
      final.resize(length);
      return Path(final);
    }
    final.resize(length);
  }
}

void File::Close() noexcept {
  if (IsOpen()) CloseHandle(Win(handle_));
  handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

std::optional<EntryInfo> StatNoFollow(const Path& path) {
  const auto stat = StatPath(path);
  if (!stat) return std::nullopt;
  return stat->info;
}

bool RenameNoReplace(const Path& from, const Path& to) {
  internal::BeforeChange();
  if (MoveFileExW(Win32Path(from).c_str(), Win32Path(to).c_str(), 0)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  ThrowWin32(error, Context("rename", from) + " to " + PathText(to));
}

void RenameReplace(const Path& from, const Path& to) {
  internal::BeforeChange();
  if (!MoveFileExW(Win32Path(from).c_str(), Win32Path(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ThrowWin32(GetLastError(), Context("rename", from) + " to " + PathText(to));
  }
}

bool RenameReplaceIfLonger(const Path& from, const Path& to, std::uint64_t size) {
  // Opened to be renamed and sharing only reading: while a holder has the file open (sharing
  // neither writing nor deletion) this open is refused, and until this handle is closed every
  // holder's open is.
  const ScopedHandle handle(
      CreateFileW(Win32Path(from).c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    if (IsMissing(error)) return false;
    ThrowWin32(error, Context("rename", from) + " to " + PathText(to));
  }
  const Stat stat = StatOf(handle.get(), from);
  if (stat.info.type != EntryType::kFile) {
    ThrowIoError(stat.info.type == EntryType::kLink ? IoError::kIsLink : IoError::kOther, 0,
                 Context("rename", from));
  }
  if (stat.info.size <= size) return false;
  std::vector<std::byte> record = RenameRecord(nullptr, Win32Path(to), true);
  internal::BeforeChange();
  if (!SetFileInformationByHandle(handle.get(), FileRenameInfo, record.data(),
                                  static_cast<DWORD>(record.size()))) {
    ThrowWin32(GetLastError(), Context("rename", from) + " to " + PathText(to));
  }
  return true;
}

bool CreateDirectory(const Path& path) {
  internal::BeforeChange();
  if (CreateDirectoryW(Win32Path(path).c_str(), nullptr)) return true;
  const DWORD error = GetLastError();
  if (error != ERROR_ALREADY_EXISTS) ThrowWin32(error, Context("create folder", path));
  internal::RequireFolder(path, static_cast<long>(error));
  return false;
}

bool RemoveFile(const Path& path) {
  const auto stat = StatPath(path);
  if (!stat) return false;
  if (stat->info.type == EntryType::kDirectory) {
    ThrowIoError(IoError::kIsADirectory, 0, Context("remove", path));
  }
  return RemoveEntry(path, stat->attributes);
}

bool RemoveEmptyFolder(const Path& path) {
  const auto stat = StatPath(path);
  if (!stat) return false;
  if (stat->info.type == EntryType::kFile || stat->info.type == EntryType::kOther) return false;
  if (!(stat->attributes & FILE_ATTRIBUTE_DIRECTORY)) return RemoveEntry(path, stat->attributes);
  internal::BeforeChange();
  if (RemoveDirectoryW(Win32Path(path).c_str())) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_DIR_NOT_EMPTY || IsMissing(error)) return false;
  ThrowWin32(error, Context("remove", path));
}

bool RemoveTree(const Path& path) {
  const auto stat = StatPath(path);
  if (!stat) return false;
  ScopedHandle handle =
      OpenEntry(path, RemovalAccess(stat->info.type == EntryType::kDirectory), "remove");
  if (!handle.valid()) return false;
  RemoveThrough(handle, path, Place{});
  return true;
}

void ClearAttributes(const Path& path) {
  const ScopedHandle handle =
      OpenEntry(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, "clear the attributes of");
  if (!handle.valid()) return;
  const Stat stat = StatOf(handle.get(), path);
  if (stat.info.type == EntryType::kLink) return;
  ClearAttributesOf(handle.get(), stat.attributes, path);
}

std::optional<EntryInfo> StatFollow(const Path& path) {
  // Opened without FILE_FLAG_OPEN_REPARSE_POINT: the system follows the chain to its end.
  const ScopedHandle target(CreateFileW(Win32Path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr));
  if (target.valid()) return StatOf(target.get(), path).info;
  const DWORD error = GetLastError();
  if (IsMissing(error) || error == ERROR_CANT_RESOLVE_FILENAME) return std::nullopt;
  // What cannot be opened even for its attributes is judged without following.
  return StatNoFollow(path);
}

bool IsFolderLink(const Path& path) {
  const auto stat = StatPath(path);
  if (!stat || stat->info.type != EntryType::kLink) return false;
  try {
    const auto target = StatFollow(path);
    return target && target->type == EntryType::kDirectory;
  } catch (const Exception&) {
    return false;  // a target that cannot be looked at is not a folder to walk into
  }
}

std::optional<Path> ReadLink(const Path& path) {
  const ScopedHandle handle = OpenEntry(path, FILE_READ_ATTRIBUTES, "read link");
  if (!handle.valid() || StatOf(handle.get(), path).info.type != EntryType::kLink) {
    return std::nullopt;
  }
  std::vector<std::byte> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                       static_cast<DWORD>(data.size()), &got, nullptr)) {
    ThrowLast("read link", path);
  }
  auto target = internal::ReparseTarget(std::span(data.data(), got));
  if (!target) {
    ThrowIoError(IoError::kOther, 0, Context("read link", path) + ": not a link that names a path");
  }
  return Path(std::move(*target));
}

// MOVEFILE_WRITE_THROUGH already makes the rename durable; Windows has no folder flush.
void FlushDirectory(const Path&) {}

std::vector<DirEntry> ListDirectory(const Path& path) {
  const auto stat = StatPath(path);
  if (!stat) ThrowIoError(IoError::kNotFound, ERROR_PATH_NOT_FOUND, Context("list folder", path));
  if (stat->info.type != EntryType::kDirectory) {
    ThrowIoError(stat->info.type == EntryType::kLink ? IoError::kIsLink : IoError::kNotADirectory,
                 0, Context("list folder", path));
  }
  std::vector<DirEntry> entries;
  for (const Found& found : FindAll(path)) {
    // Listing gives no file ids; StatNoFollow of the entry has them.
    entries.push_back(DirEntry{text::WideToUtf8(found.name), found.stat.info});
  }
  return entries;
}

std::uint64_t FreeBytes(const Path& path) {
  const Path probe = NearestExisting(path);
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(Win32Path(probe).c_str(), &available, nullptr, nullptr)) {
    ThrowLast("free space of", probe);
  }
  return available.QuadPart;
}

bool IsOnNetworkVolume(const Path& path) {
  std::wstring volume(MAX_PATH + 1, L'\0');
  const std::wstring name = Win32Path(std::filesystem::absolute(path));
  volume.resize(std::max<std::size_t>(volume.size(), name.size() + 2));
  if (!GetVolumePathNameW(name.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
    ThrowLast("volume of", path);
  }
  return GetDriveTypeW(volume.c_str()) == DRIVE_REMOTE;
}

LockFile::~LockFile() {
  if (Win(handle_) != INVALID_HANDLE_VALUE) CloseHandle(Win(handle_));
}

std::optional<LockFile> LockFile::TryAcquire(const Path& path, LockRelease release) {
  // Share mode 0 keeps every other opener out while the handle lives. Deletion is asked for only
  // once the entry proved to be a plain file: FILE_FLAG_DELETE_ON_CLOSE cannot be taken back, so
  // it would remove a link planted at the path. A deletion set on the handle still happens with
  // the last handle, also when the process dies.
  constexpr int kAttempts = 20;
  for (int attempt = 1;; ++attempt) {
    ScopedHandle handle(CreateFileW(Win32Path(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (handle.valid()) {
      if (StatOf(handle.get(), path).info.type != EntryType::kFile) {
        ThrowIoError(IoError::kIsLink, 0, Context("lock", path));
      }
      if (release == LockRelease::kDelete) {
        FILE_DISPOSITION_INFO dispose{TRUE};
        if (!SetFileInformationByHandle(handle.get(), FileDispositionInfo, &dispose,
                                        sizeof dispose)) {
          ThrowLast("lock", path);
        }
      }
      return LockFile(reinterpret_cast<std::intptr_t>(handle.release()), path);
    }
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return std::nullopt;
    // The previous holder's file may still be pending deletion for a moment.
    if (error == ERROR_ACCESS_DENIED && attempt < kAttempts) {
      Sleep(5);
      continue;
    }
    ThrowWin32(error, Context("lock", path));
  }
}

}  // namespace kova::files
