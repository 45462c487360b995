// The Windows security and file calls that folder protection makes, one method per call, so that
// the protection's logic can be written once and run both against the system and against an
// in-memory model of Windows security in the tests. Paths are full Windows paths in UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acl/folder_acls.h"
#include "base/cancel.h"

namespace kova::acl {

// Entry types and flags as Windows stores them.
inline constexpr std::uint8_t kAccessAllowed = 0;
inline constexpr std::uint8_t kAccessDenied = 1;
inline constexpr std::uint8_t kAccessAllowedCompound = 4;
inline constexpr std::uint8_t kAccessAllowedObject = 5;
inline constexpr std::uint8_t kAccessAllowedCallback = 9;
inline constexpr std::uint8_t kAccessAllowedCallbackObject = 11;
inline constexpr std::uint8_t kObjectInherit = 0x01;
inline constexpr std::uint8_t kContainerInherit = 0x02;
inline constexpr std::uint8_t kInheritOnly = 0x08;
inline constexpr std::uint8_t kInherited = 0x10;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;

// One access-control entry as read.
struct Ace {
  std::uint8_t type = kAccessAllowed;
  std::uint8_t flags = 0;
  bool has_sid = true;  // carries an access mask and a SID (not a custom entry)
  std::string sid;      // upper case
  std::uint32_t mask = 0;
};

// A parsed security descriptor.
struct Security {
  std::string owner;  // upper case; "" when the descriptor has none
  bool dacl_present = false;
  bool dacl_protected = false;
  std::optional<std::vector<Ace>> dacl;  // none when no DACL was read

  // The entries that carry a mask and a SID, in DACL order.
  std::vector<AclEntry> Entries() const;
};

struct DirEntry {
  std::string name;
  std::uint32_t attributes = 0;
};

// A result of a call that sets the last error.
template <typename T>
struct Answer {
  std::optional<T> value;  // none when the call failed
  std::uint32_t error = 0;
};

// An open folder handle that keeps the folder from being renamed or deleted.
class PinnedFolder {
 public:
  virtual ~PinnedFolder() = default;
  // GetSecurityInfo: owner and DACL; throws Win32Exception "GetSecurityInfo <path>".
  virtual Security ReadSecurity() = 0;
  // GetFileInformationByHandle: the attributes.
  virtual Answer<std::uint32_t> Attributes() = 0;
  // GetFinalPathNameByHandleW (flags 0, 1,024 characters).
  virtual Answer<std::string> FinalPath() = 0;
};

enum class SidLookup { kMapped, kUnmapped, kNotASid };

// A real path as GetFinalPathNameByHandleW gives it, in the plain form: without the "\\?\"
// prefix and trailing "\" characters.
inline std::string PlainFinalPath(std::string_view final_path) {
  constexpr std::string_view kPrefix = "\\\\?\\";
  if (final_path.size() > 3 && final_path.starts_with(kPrefix)) {
    final_path.remove_prefix(kPrefix.size());
  }
  while (!final_path.empty() && final_path.back() == '\\') final_path.remove_suffix(1);
  return std::string(final_path);
}

class SecurityCalls {
 public:
  virtual ~SecurityCalls() = default;

  // GetFullPathNameW; throws ArgumentException or PathTooLongException.
  virtual std::string FullPath(std::string_view path) = 0;
  // GetVolumePathNameW (1,024 characters).
  virtual Answer<std::string> VolumePath(std::string_view path) = 0;
  // GetDriveTypeW of a volume root.
  virtual std::uint32_t DriveType(std::string_view root) = 0;
  // GetVolumeInformationW: the file-system flags.
  virtual Answer<std::uint32_t> VolumeFlags(std::string_view root) = 0;

  // The entry's own attributes (a link is not followed); none when nothing is there. Other
  // failures throw IOException.
  virtual std::optional<std::uint32_t> AttributesOf(std::string_view path) = 0;
  // The folder's entries in the order the system lists them; throws IOException,
  // UnauthorizedAccessException or Win32Exception.
  virtual std::vector<DirEntry> List(std::string_view folder) = 0;

  // GetNamedSecurityInfoW: owner and DACL; throws Win32Exception
  // "GetNamedSecurityInfoW <path>" with the status.
  virtual Security Read(std::string_view path) = 0;
  // CreateFileW with 0x120081, sharing read and write, backup semantics and open reparse point;
  // null with the error when it cannot be opened.
  virtual std::unique_ptr<PinnedFolder> Pin(std::string_view folder, std::uint32_t* error) = 0;
  // CreateDirectoryW with the SDDL's descriptor: 0 or the error. A descriptor that cannot be
  // converted throws Win32Exception.
  virtual std::uint32_t CreateFolder(std::string_view path, std::string_view sddl) = 0;
  // TreeSetNamedSecurityInfoW with the SDDL's DACL, protected; `on_error` hears every object
  // that failed (its name, "?" when absent). The walk stops at the next object once `cancel` is
  // cancelled. Returns the call's status; 127 (procedure not found) where the system lacks it.
  using TreeError = std::function<void(std::string_view name, std::uint32_t status)>;
  virtual std::uint32_t TreeSet(std::string_view folder, std::string_view sddl,
                                const TreeError& on_error, const CancelToken& cancel) = 0;
  // An empty, unprotected DACL set through a handle on the entry itself (never a link's target),
  // once that handle proved to be the entry at `path`: "" or why not ("error <status>", "it is a
  // link now", "it is really <path> now").
  virtual std::string ResetToInherited(std::string_view path) = 0;
  // LookupAccountSidW with empty buffers.
  virtual SidLookup LookupSid(std::string_view sid) = 0;
  // The entry itself (never a link's target) deleted or renamed without replacing; "" or the
  // system's message.
  virtual std::string DeleteChild(std::string_view path) = 0;
  virtual std::string MoveChild(std::string_view from, std::string_view to) = 0;

  // Plain file work for the quarantine: folders with their parents, and one ASCII append.
  virtual void CreateFolders(std::string_view path) = 0;
  virtual void Append(std::string_view path, std::string_view ascii) = 0;

  // Shared client folders: something is named ".kova-shared" in the folder; the player's
  // entries would stay if the folder were taken now (throws IOException or
  // UnauthorizedAccessException).
  virtual bool MarkerPresent(std::string_view folder) = 0;
  virtual bool WouldShare(std::string_view folder, bool release_known) = 0;
};

}  // namespace kova::acl
