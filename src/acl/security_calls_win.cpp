/*
 * Carries out, on Windows itself, the security and file calls that the folder protection needs. It
 * turns paths, SDDL texts and system descriptors into the plain Security, Answer and string
 * results that the rest of the code judges. Every descriptor the system hands back passes through
 * Parse, which copies it, frees it and reads each entry's type, flags, mask and SID. Paths go to
 * the calls in their long form, so entries deep in a folder still work. Pin and ResetToInherited
 * open the entry itself rather than a link's target and prove it by its real path; DeleteChild and
 * MoveChild act through a handle opened the same way at NT level.
 */
#include "acl/security_calls_win.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>
// clang-format on

#include <cstring>

#include "base/errors.h"
#include "base/long_path.h"
#include "base/path_text.h"
#include "base/text.h"
#include "base/win_path.h"
#include "updater/client/file_ops.h"
#include "updater/documents/quarantine_names.h"
#include "updater/state/shared_folder.h"

namespace kova::acl {
namespace {

constexpr DWORD kPinAccess = 0x120081;  // list folder, read attributes, read control, synchronize
// Backup semantics lets CreateFileW open a folder at all, and open-reparse-point opens a link
// itself instead of following it to its target.
constexpr DWORD kPinFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
// Read and ReadSecurity ask for only these two parts, so the group and the audit list are never
// requested.
constexpr SECURITY_INFORMATION kOwnerAndDacl =
    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
// TreeSet writes the narrowed DACL with these bits, and ResetToInherited writes its empty DACL
// with kUnprotectedDacl below.
constexpr SECURITY_INFORMATION kProtectedDacl = 0x80000004;
constexpr SECURITY_INFORMATION kUnprotectedDacl = 0x20000004;
constexpr ULONG kOpenForDeleteOptions = 0x204000;  // open reparse point, backup intent
constexpr DWORD kDispositionFlags = 0x13;          // delete, POSIX semantics, ignore read-only
// FinalPathOf uses this capacity by default; ResetToInherited passes kLongestPath instead, so that
// deep entries still get their real path.
constexpr DWORD kFinalPathCapacity = 1024;
constexpr DWORD kLongestPath = 32768;
// The extended disposition class, newer than some SDKs' list of classes.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

std::wstring Wide(std::string_view text) { return text::Utf8ToWide(text); }

// A full path as the calls take it: the "\\?\" form once it is long enough to hit MAX_PATH, as
// the files seam does, so that an entry deep in a client folder can be read and changed too.
std::wstring Long(std::string_view path) { return win::Win32Path(PathFromUtf8(path)); }

// The real path of an open handle (GetFinalPathNameByHandleW, flags 0) in `capacity` characters.
Answer<std::string> FinalPathOf(HANDLE handle, DWORD capacity = kFinalPathCapacity) {
  std::wstring buffer(capacity, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), capacity, 0);
  if (length == 0) return {std::nullopt, GetLastError()};
  // When the buffer is too small, GetFinalPathNameByHandleW returns the size it needs, so a length
  // not below capacity means the name did not fit. It is reported as ERROR_INSUFFICIENT_BUFFER
  // rather than handed back cut short.
  if (length >= capacity) return {std::nullopt, ERROR_INSUFFICIENT_BUFFER};
  return {text::WideToUtf8(std::wstring_view(buffer.data(), length)), 0};
}

// Upper-cases ASCII letters only; SID texts are ASCII, so the owners and ACE SIDs that SidText
// gives compare as plain strings.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The system's text for an error code, without the trailing line break.
std::string MessageOf(DWORD error) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text itself, which is why the
  // address of the pointer is passed and LocalFree releases it below.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // A code the system has no text for comes back as "error N".
  std::string message = length ? text::WideToUtf8(std::wstring_view(buffer, length))
                               : "error " + std::to_string(error);
  if (buffer) LocalFree(buffer);
  // System messages end in CR LF; stripping them lets callers embed the text in the middle of a
  // sentence.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  return message;
}

// Gives the SID's text in upper case, or "" for a null SID or a failed conversion; every owner and
// ACE SID in Security is in this form.
std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return "";
  std::string out = Upper(text::WideToUtf8(text));
  LocalFree(text);
  return out;
}

// The SID of an entry that carries a mask and a SID, or null for other (custom) entries.
PSID SidOfAce(const ACE_HEADER* header, DWORD* mask) {
  const auto* bytes = reinterpret_cast<const BYTE*>(header);
  // In each kind read here the mask follows the 4-byte header, so it is copied before the switch;
  // Parse keeps it only when a SID is found. memcpy avoids an unaligned read.
  std::memcpy(mask, bytes + sizeof(ACE_HEADER), sizeof(DWORD));
  switch (header->AceType) {
    case 0:
    case 1:
    case 2:
    case 3:  // allowed, denied, audit, alarm
    case 9:
    case 10:
    case 13:
    case 14:  // their callback forms
      return const_cast<BYTE*>(bytes + sizeof(ACE_HEADER) + sizeof(DWORD));
    case 4:  // compound: mask, compound type, reserved, then the SIDs
      return const_cast<BYTE*>(bytes + sizeof(ACE_HEADER) + sizeof(DWORD) + 4);
    case 5:
    case 6:
    case 7:
    case 8:  // object forms
    case 11:
    case 12:
    case 15:
    case 16: {
      DWORD flags = 0;
      std::memcpy(&flags, bytes + sizeof(ACE_HEADER) + sizeof(DWORD), sizeof(DWORD));
      // The header, the mask and the object-flags DWORD come first, then each GUID the flags name,
      // so with both GUIDs present the SID starts 4 + 4 + 4 + 16 + 16 = 44 bytes in.
      std::size_t at = sizeof(ACE_HEADER) + 2 * sizeof(DWORD);
      if (flags & ACE_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
      if (flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
      return const_cast<BYTE*>(bytes + at);
    }
    default:
      // Any other kind gives null, which Parse records as an entry without a SID; the judges then
      // treat it by its type alone.
      return nullptr;
  }
}

// Parses a descriptor the system allocated and frees it in every case.
Security Parse(PSECURITY_DESCRIPTOR descriptor) {
  // The destructor frees the system's descriptor however Parse leaves, by return or by exception.
  struct Free {
    PSECURITY_DESCRIPTOR d;
    ~Free() { LocalFree(d); }
  } free_it{descriptor};
  // A private copy, so nothing reads the system's buffer after it is freed.
  std::vector<BYTE> copy(GetSecurityDescriptorLength(descriptor));
  std::memcpy(copy.data(), descriptor, copy.size());
  PSECURITY_DESCRIPTOR sd = copy.data();
  Security security;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(sd, &control, &revision)) {
    security.dacl_present = (control & SE_DACL_PRESENT) != 0;
    security.dacl_protected = (control & SE_DACL_PROTECTED) != 0;
  }
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (GetSecurityDescriptorOwner(sd, &owner, &defaulted)) security.owner = SidText(owner);
  BOOL present = FALSE;
  PACL dacl = nullptr;
  // A DACL that is absent or null leaves security.dacl unset, which the judges read as "no ACL"; a
  // present but empty DACL gives an empty list.
  if (GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && present && dacl) {
    std::vector<Ace> aces;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* raw = nullptr;
      // An entry GetAce cannot return is skipped, so the list can be shorter than AceCount.
      if (!GetAce(dacl, i, &raw)) continue;
      const auto* header = static_cast<const ACE_HEADER*>(raw);
      Ace ace;
      ace.type = header->AceType;
      ace.flags = header->AceFlags;
      DWORD mask = 0;
      PSID sid = SidOfAce(header, &mask);
      ace.has_sid = sid != nullptr;
      // Mask and SID are filled only when SidOfAce found a SID; other entries keep only their type
      // and flags.
      if (sid) {
        ace.mask = mask;
        ace.sid = SidText(sid);
      }
      aces.push_back(std::move(ace));
    }
    security.dacl = std::move(aces);
  }
  return security;
}

// Returns a system-allocated descriptor that the caller must LocalFree; a malformed SDDL text
// throws instead.
PSECURITY_DESCRIPTOR Convert(std::string_view sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(sddl).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    const DWORD error = GetLastError();
    throw Win32Exception("ConvertStringSecurityDescriptorToSecurityDescriptorW", error);
  }
  return descriptor;
}

// Holds the folder's handle open for its whole life, and every read goes through that handle, so
// the answers describe the very object that was opened and proven.
class Win32Pin final : public PinnedFolder {
 public:
  // Takes ownership of the handle, which the destructor closes; path_ serves only in error
  // messages.
  Win32Pin(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~Win32Pin() override { CloseHandle(handle_); }

  Security ReadSecurity() override {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetSecurityInfo(handle_, SE_FILE_OBJECT, kOwnerAndDacl, nullptr, nullptr,
                                         nullptr, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) throw Win32Exception("GetSecurityInfo " + path_, status);
    return Parse(descriptor);
  }
  Answer<std::uint32_t> Attributes() override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle_, &info)) return {std::nullopt, GetLastError()};
    return {info.dwFileAttributes, 0};
  }
  Answer<std::string> FinalPath() override { return FinalPathOf(handle_); }

 private:
  HANDLE handle_;
  std::string path_;
};

// The entry itself opened for delete (never a link's target): "" or the system's message.
std::string OpenForDelete(std::string_view path, HANDLE* handle) {
  std::wstring name = L"\\??\\" + Wide(path);
  UNICODE_STRING object_name;
  object_name.Buffer = name.data();
  // UNICODE_STRING lengths count bytes, not characters.
  object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK io{};
  *handle = nullptr;
  // Asks only for DELETE, which both the disposition and the rename below need, and shares read,
  // write and delete with other openers.
  const NTSTATUS status =
      NtOpenFile(handle, DELETE, &attributes, &io,
                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kOpenForDeleteOptions);
  if (status != 0) {
    if (*handle) CloseHandle(*handle);
    *handle = nullptr;
    // The NT status is turned into a Win32 code, so the message reads like those of the other
    // calls.
    return MessageOf(RtlNtStatusToDosError(status));
  }
  return "";
}

// Reaches TreeProgress through the args pointer of TreeSetNamedSecurityInfoW; both members point
// at TreeSet's own arguments and are valid only during that call.
struct TreeContext {
  const SecurityCalls::TreeError* on_error;
  const CancelToken* cancel;
};

// Called for every object, so that a cancel stops the walk at the next one.
VOID WINAPI TreeProgress(LPWSTR name, DWORD status, PPROG_INVOKE_SETTING invoke, PVOID args,
                         BOOL) {
  const auto* context = static_cast<TreeContext*>(args);
  // A non-zero status is one object's failure. It goes to the caller with the name in
  // Quarantine::Plain's form, or "" when no name came, and the walk goes on.
  if (status != 0) {
    (*context->on_error)(name ? updater::Quarantine::Plain(text::WideToUtf8(name)) : "", status);
  }
  *invoke = context->cancel->IsCancelled() ? ProgressCancelOperation : ProgressInvokeEveryObject;
}

}  // namespace

// Parse frees the descriptor that Convert allocated.
Security Win32SecurityCalls::FromSddl(std::string_view sddl) { return Parse(Convert(sddl)); }

std::string Win32SecurityCalls::FullPath(std::string_view path) {
  // Both checks come before GetFullPathNameW: an embedded NUL would make c_str cut the path short,
  // and the call would then resolve a different path.
  if (path.empty()) throw ArgumentException("the path is empty");
  const std::wstring wide = Wide(path);
  if (wide.find(L'\0') != std::wstring::npos) throw ArgumentException("the path holds a NUL");
  // The first call, given no buffer, returns the size needed with the terminator; the second
  // returns the length without it. A result not below the buffer size therefore means the path
  // changed between the two calls.
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0)
    throw ArgumentException("the path cannot be made full: " + MessageOf(GetLastError()));
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) {
    throw ArgumentException("the path cannot be made full: " + MessageOf(GetLastError()));
  }
  full.resize(size);
  // A full path must stay under the 32767-character limit of the long "\\?\" form.
  if (full.size() >= 32767) throw PathTooLongException("the path is too long");
  // An 8.3 alias on the way would never equal the folder's real path.
  return LongPathForm(text::WideToUtf8(full));
}

Answer<std::string> Win32SecurityCalls::VolumePath(std::string_view path) {
  std::wstring buffer(1024, L'\0');
  if (!GetVolumePathNameW(Wide(path).c_str(), buffer.data(), 1024)) {
    return {std::nullopt, GetLastError()};
  }
  return {text::WideToUtf8(buffer.c_str()), 0};
}

std::uint32_t Win32SecurityCalls::DriveType(std::string_view root) {
  return GetDriveTypeW(Wide(root).c_str());
}

Answer<std::uint32_t> Win32SecurityCalls::VolumeFlags(std::string_view root) {
  DWORD flags = 0;
  if (!GetVolumeInformationW(Wide(root).c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr,
                             0)) {
    return {std::nullopt, GetLastError()};
  }
  return {flags, 0};
}

// Only a missing entry or a missing parent gives nullopt. Any other failure, access denied among
// them, throws, so an unreadable entry is never taken for an absent one.
std::optional<std::uint32_t> Win32SecurityCalls::AttributesOf(std::string_view path) {
  const DWORD attributes = GetFileAttributesW(Long(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
  ThrowWin32(error, "GetFileAttributesW " + std::string(path));
}

std::vector<DirEntry> Win32SecurityCalls::List(std::string_view folder) {
  std::vector<DirEntry> entries;
  WIN32_FIND_DATAW data;
  // The "\*" pattern matches everything in the folder, and FindExInfoBasic leaves out the short
  // 8.3 names.
  const std::wstring pattern = Long(std::string(folder) + "\\*");
  HANDLE find =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) ThrowWin32(GetLastError(), "list " + std::string(folder));
  do {
    const std::wstring_view name = data.cFileName;
    // The folder's own entry and its parent's are dropped, so an empty folder lists as empty.
    if (name == L"." || name == L"..") continue;
    entries.push_back(DirEntry{text::WideToUtf8(name), data.dwFileAttributes});
  } while (FindNextFileW(find, &data));
  // The loop ends when FindNextFileW fails. The code is read before FindClose can change it, and
  // any code but ERROR_NO_MORE_FILES means the listing stopped early.
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) ThrowWin32(error, "list " + std::string(folder));
  return entries;
}

Security Win32SecurityCalls::Read(std::string_view path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = GetNamedSecurityInfoW(Long(path).c_str(), SE_FILE_OBJECT, kOwnerAndDacl,
                                             nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) {
    // A failure throws with the call's name and the path as message and the system's code as
    // native code, for example 2 for a missing entry.
    throw Win32Exception("GetNamedSecurityInfoW " + std::string(path), status);
  }
  return Parse(descriptor);
}

std::unique_ptr<PinnedFolder> Win32SecurityCalls::Pin(std::string_view folder,
                                                      std::uint32_t* error) {
  // FILE_SHARE_DELETE is left out, so while the pin lives no one else can open the folder for
  // delete or rename.
  HANDLE handle = CreateFileW(Long(folder).c_str(), kPinAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, kPinFlags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return nullptr;
  }
  return std::make_unique<Win32Pin>(handle, std::string(folder));
}

std::uint32_t Win32SecurityCalls::CreateFolder(std::string_view path, std::string_view sddl) {
  // The descriptor applies at creation, so the folder never exists with a wider ACL. The result is
  // 0 on success, otherwise the system's code, such as 183 when the folder already exists.
  PSECURITY_DESCRIPTOR descriptor = Convert(sddl);
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  const BOOL created = CreateDirectoryW(Long(path).c_str(), &attributes);
  const DWORD error = created ? 0 : GetLastError();
  LocalFree(descriptor);
  return error;
}

std::uint32_t Win32SecurityCalls::TreeSet(std::string_view folder, std::string_view sddl,
                                          const TreeError& on_error, const CancelToken& cancel) {
  // Looked up rather than imported: a system without the call (compatibility layers that run
  // Windows programs elsewhere have none) would end the process at the first call instead.
  static const auto tree_set = reinterpret_cast<decltype(&TreeSetNamedSecurityInfoW)>(
      reinterpret_cast<void (*)()>(
          GetProcAddress(GetModuleHandleW(L"advapi32.dll"), "TreeSetNamedSecurityInfoW")));
  // Returned rather than thrown, so the caller notes it like any other status.
  if (tree_set == nullptr) return ERROR_PROC_NOT_FOUND;
  PSECURITY_DESCRIPTOR descriptor = Convert(sddl);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  // Only the DACL is taken from the SDDL text; a text without one is refused before anything is
  // changed.
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl) {
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    throw Win32Exception("GetSecurityDescriptorDacl", error);
  }
  std::wstring name = Long(folder);
  TreeContext context{&on_error, &cancel};
  // The protected bits keep the folder from taking its parent's entries. TREE_SEC_INFO_SET writes
  // the DACL over every object below, and TreeProgress is asked at each one, so cancels and
  // per-object errors reach the caller.
  const DWORD status = tree_set(
      name.data(), SE_FILE_OBJECT, kProtectedDacl, nullptr, nullptr, dacl, nullptr,
      TREE_SEC_INFO_SET, TreeProgress, ProgressInvokeEveryObject, &context);
  // Freed only after the call, because dacl points inside the descriptor.
  LocalFree(descriptor);
  return status;
}

std::string Win32SecurityCalls::ResetToInherited(std::string_view path) {
  // The entry itself, never a link's target; and only once the handle proves to be the entry
  // that was inspected at that path (another account could swap a folder it owns for a link).
  const HANDLE handle =
      CreateFileW(Long(path).c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  kPinFlags, nullptr);
  // Failures come back as "error N" text and are never thrown; a missing entry gives "error 2".
  if (handle == INVALID_HANDLE_VALUE) return "error " + std::to_string(GetLastError());
  struct Close {
    HANDLE h;
    ~Close() { CloseHandle(h); }
  } close{handle};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    return "error " + std::to_string(GetLastError());
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it is a link now";
  const Answer<std::string> real = FinalPathOf(handle, kLongestPath);
  if (!real.value) return "error " + std::to_string(real.error);
  const std::string plain = PlainFinalPath(*real.value);
  // PlainFinalPath turns the real path back into the caller's form. Any difference (a junction, a
  // substituted drive, another entry) stops the reset, and only ASCII case is ignored in the
  // comparison.
  if (!text::EqualsIgnoreAsciiCase(plain, path)) return "it is really " + plain + " now";
  // An ACL with no entries: sizeof(ACL) is exactly the header. Written unprotected, it leaves the
  // entry with only what it inherits from its parent.
  ACL empty;
  if (!InitializeAcl(&empty, sizeof(empty), ACL_REVISION)) {
    return "error " + std::to_string(GetLastError());
  }
  const DWORD status = SetSecurityInfo(handle, SE_FILE_OBJECT, kUnprotectedDacl, nullptr, nullptr,
                                       &empty, nullptr);
  return status == ERROR_SUCCESS ? "" : "error " + std::to_string(status);
}

SidLookup Win32SecurityCalls::LookupSid(std::string_view sid_text) {
  PSID sid = nullptr;
  // Text that does not parse as a SID, such as "S-1-5-21-x", is kNotASid.
  if (!ConvertStringSidToSidW(Wide(sid_text).c_str(), &sid)) return SidLookup::kNotASid;
  DWORD name_length = 0;
  DWORD domain_length = 0;
  SID_NAME_USE use;
  // Both buffers are null, so the call cannot succeed for a mapped SID and fails with a
  // buffer-size error instead. Only ERROR_NONE_MAPPED counts as unmapped; every other outcome
  // counts as mapped.
  const BOOL found =
      LookupAccountSidW(nullptr, sid, nullptr, &name_length, nullptr, &domain_length, &use);
  const DWORD error = found ? 0 : GetLastError();
  LocalFree(sid);
  return error == ERROR_NONE_MAPPED ? SidLookup::kUnmapped : SidLookup::kMapped;
}

std::string Win32SecurityCalls::DeleteChild(std::string_view path) {
  HANDLE handle = nullptr;
  if (std::string failure = OpenForDelete(path, &handle); !failure.empty()) return failure;
  FILE_DISPOSITION_INFO_EX info{kDispositionFlags};
  // POSIX semantics removes the name at once rather than when the last handle closes, and ignoring
  // read-only lets a read-only file go as well.
  BOOL done = SetFileInformationByHandle(handle, kFileDispositionInfoEx, &info, sizeof(info));
  DWORD error = done ? 0 : GetLastError();
  if (!done && (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
                error == ERROR_INVALID_FUNCTION)) {
    // A system that does not know the extended class deletes the classic way.
    FILE_DISPOSITION_INFO classic{TRUE};
    done = SetFileInformationByHandle(handle, FileDispositionInfo, &classic, sizeof(classic));
    error = done ? 0 : GetLastError();
  }
  // For the classic way, closing the handle is what completes the deletion.
  CloseHandle(handle);
  return done ? "" : MessageOf(error);
}

std::string Win32SecurityCalls::MoveChild(std::string_view from, std::string_view to) {
  HANDLE handle = nullptr;
  // The entry itself is renamed, never a link's target; `to` must be a full path, and an existing
  // target makes the call fail rather than be replaced.
  if (std::string failure = OpenForDelete(from, &handle); !failure.empty()) return failure;
  const std::wstring target = Wide(to);
  const DWORD name_bytes = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  // Replace-if-exists 0, no root folder, the name's length at 16, the name from 20, ended by 0.
  std::vector<BYTE> record(22 + name_bytes, 0);
  std::memcpy(record.data() + 16, &name_bytes, sizeof(name_bytes));
  std::memcpy(record.data() + 20, target.data(), name_bytes);
  const BOOL done = SetFileInformationByHandle(handle, FileRenameInfo, record.data(),
                                               static_cast<DWORD>(record.size()));
  const DWORD error = done ? 0 : GetLastError();
  CloseHandle(handle);
  return done ? "" : MessageOf(error);
}

void Win32SecurityCalls::CreateFolders(std::string_view path) {
  updater::RealFileOps().CreateDirectories(PathFromUtf8(path));
}

void Win32SecurityCalls::Append(std::string_view path, std::string_view ascii) {
  updater::RealFileOps().Append(PathFromUtf8(path), ascii);
}

bool Win32SecurityCalls::MarkerPresent(std::string_view folder) {
  return updater::SharedFolder::MarkerPresent(PathFromUtf8(folder));
}

bool Win32SecurityCalls::WouldShare(std::string_view folder, bool release_known) {
  // launcher_ is passed only when it is known; the folder would be shared exactly when
  // SharedFolder::WouldShare returns a value.
  return updater::SharedFolder::WouldShare(PathFromUtf8(folder), release_known,
                                           launcher_ ? &*launcher_ : nullptr)
      .has_value();
}

}  // namespace kova::acl
