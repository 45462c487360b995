// The platform-neutral rules of folder protection: the narrowed DACL, who may own a client folder
// and the folders above it, and which folders a protection narrows. Pure functions over SID texts
// and access masks; nothing here asks the operating system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acl/folder_acl.h"

namespace kova::acl {

// One entry of a DACL as read from disk.
struct AclEntry {
  std::string sid;  // upper case
  std::uint32_t mask = 0;
  bool allow = false;  // the allow entry types; deny and audit entries are not
  bool inherit_only = false;
};

// A folder whose ownership decides whose a client folder is.
struct KeyFolder {
  std::string path;
  bool is_root = false;              // the client folder itself
  std::optional<std::string> owner;  // upper case; none when the security could not be read
  std::int32_t read_error = 0;       // the Windows error of that failed read
  bool dacl_protected = false;
  std::vector<AclEntry> entries;
};

// Whether an account SID maps to no account on this PC (a deleted account).
using IsUnmappedFn = std::function<bool(std::string_view sid)>;

class FolderAcls {
 public:
  FolderAcls() = delete;

  static constexpr std::string_view kSystem = "S-1-5-18";
  static constexpr std::string_view kAdministrators = "S-1-5-32-544";
  static constexpr std::string_view kUsers = "S-1-5-32-545";
  static constexpr std::string_view kCreatorOwner = "S-1-3-0";
  static constexpr std::string_view kOwnerRights = "S-1-3-4";
  static constexpr std::string_view kTrustedInstaller =
      "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  static constexpr std::string_view kAccountPrefix = "S-1-5-21-";

  // Rights that let an allow entry's SID write, delete or change an entry.
  static constexpr std::uint32_t kWriteRights = 0x500D0046;
  // Rights on a parent folder (and on the drive root) that let its SID move the client away.
  static constexpr std::uint32_t kParentRights = 0x100D0040;
  static constexpr std::uint32_t kDriveRootRights = 0x100C0040;

  // The platform's folder protection for the current user; `channel` is the build's channel
  // name, which tells the launcher's own files apart from the player's.
  static std::unique_ptr<IFolderAcl> ForThisPlatform(std::optional<std::string> channel);
  // Why `folder` is not a game folder of the current user's own, "" when it is: the platform's
  // owner and permission check (Windows only; elsewhere it names no owner and says so).
  static std::string OwnFolderProblem(const std::filesystem::path& folder,
                                      std::optional<std::string> channel);

  static std::string TargetSddl(std::string_view user_sid);
  static bool IsAllowedOwner(std::string_view owner, std::string_view user_sid);
  static bool IsAllowedOrOrphanedOwner(std::string_view owner, std::string_view user_sid,
                                       const IsUnmappedFn& is_unmapped);
  // "" or one sentence on why the key folders (in the caller's order) are not this account's;
  // `owner` gets the other account when one is known, orphaned owners are noted in `notes`.
  static std::string ForeignProblem(const std::vector<KeyFolder>& key_folders,
                                    std::string_view user_sid, const IsUnmappedFn& is_unmapped,
                                    std::vector<std::string>* notes,
                                    std::optional<std::string>* owner);
  // The account another launcher has already narrowed a folder to, if any.
  static std::optional<std::string> OtherAccount(bool dacl_protected,
                                                 const std::vector<AclEntry>& entries,
                                                 std::string_view user_sid);
  // "" or one phrase on who else may rename or delete the client through a parent folder.
  static std::string ParentProblem(std::string_view owner, const std::vector<AclEntry>& entries,
                                   std::string_view user_sid, bool is_drive_root);
  // The relative folders that receive the narrowed DACL, "" standing for the client folder.
  static std::vector<std::string> NarrowTargets(bool shared, const std::vector<std::string>& names,
                                                const std::function<bool(std::string_view)>& skip);
  // A file-name-safe word for the current user.
  static std::string UserSuffix(std::string_view user_name, std::string_view sid);

  // Text helpers shared with the Windows implementation.
  static bool IsAccountSid(std::string_view sid);  // 9+ characters, "S-1-5-21-" exactly
  static std::string Hex(std::uint32_t value);     // lower case, no leading zeros
};

}  // namespace kova::acl
