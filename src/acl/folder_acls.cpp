/*
 * Implements the platform-neutral protection rules as pure checks over SID texts and masks, with
 * SID comparisons ignoring ASCII case except the account-prefix test, which is exact.
 * ForeignProblem first walks the key folders' owners, then asks OtherAccount whether a root folder
 * is already narrowed to someone else. ParentProblem judges one folder above the client by its
 * owner and entries. NarrowTargets picks the relative folders that receive TargetSddl. The Windows
 * side supplies the SIDs, entries and the unmapped-SID lookup.
 */
#include "acl/folder_acls.h"

#include <algorithm>
#include <cstdio>

#include "base/crypto/crypto.h"
#include "base/text.h"
#include "updater/documents/lock_rule.h"
#include "updater/state/shared_folder.h"

namespace kova::acl {

// A protected, auto-inherited DACL in which every entry is inherited by files and subfolders
// (OICI): full access for SY and BA, 0x1701ff for the user and 0x1200a9 for BU. The SID is
// inserted as given, so the caller passes it in its final spelling.
std::string FolderAcls::TargetSddl(std::string_view user_sid) {
  return "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1701ff;;;" + std::string(user_sid) +
         ")(A;OICI;0x1200a9;;;BU)";
}

// Ignoring ASCII case means "s-1-5-18" counts as SYSTEM.
bool FolderAcls::IsAllowedOwner(std::string_view owner, std::string_view user_sid) {
  return text::EqualsIgnoreAsciiCase(owner, user_sid) ||
         text::EqualsIgnoreAsciiCase(owner, kAdministrators) ||
         text::EqualsIgnoreAsciiCase(owner, kSystem);
}

// Exact, case-sensitive prefix match, so "s-1-5-21-..." is no account SID here; this is why a
// lower-case unmapped owner is refused as foreign rather than taken as orphaned.
bool FolderAcls::IsAccountSid(std::string_view sid) {
  return sid.size() > 8 && sid.substr(0, kAccountPrefix.size()) == kAccountPrefix;
}

bool FolderAcls::IsAllowedOrOrphanedOwner(std::string_view owner, std::string_view user_sid,
                                          const IsUnmappedFn& is_unmapped) {
  // `is_unmapped` is asked only about account SIDs that are not already allowed.
  return IsAllowedOwner(owner, user_sid) || (IsAccountSid(owner) && is_unmapped(owner));
}

std::string FolderAcls::ForeignProblem(const std::vector<KeyFolder>& key_folders,
                                       std::string_view user_sid, const IsUnmappedFn& is_unmapped,
                                       std::vector<std::string>* notes,
                                       std::optional<std::string>* owner) {
  // Cleared first so that a stale value never survives a "" result or an unreadable owner.
  if (owner) owner->reset();
  for (const KeyFolder& key : key_folders) {
    // Folders are judged in the caller's order and the first problem wins; an unreadable owner
    // refuses at once and leaves `owner` empty.
    if (!key.owner) {
      return key.path + ": its owner cannot be read (error " + std::to_string(key.read_error) +
             "), so it is not this account's";
    }
    if (IsAllowedOwner(*key.owner, user_sid)) continue;
    // An account SID that maps to no account here is taken as no one's: it is noted when `notes`
    // is given and skipped, not refused.
    if (IsAccountSid(*key.owner) && is_unmapped(*key.owner)) {
      if (notes) {
        notes->push_back(key.path + " is owned by " + *key.owner +
                         ", which is no account on this PC (taken as no one's)");
      }
      continue;
    }
    if (owner) *owner = *key.owner;
    return key.path + " is owned by another account";
  }
  // This second pass runs only once every owner has passed, and it looks at root folders alone.
  for (const KeyFolder& key : key_folders) {
    if (!key.is_root) continue;
    if (auto other = OtherAccount(key.dacl_protected, key.entries, user_sid)) {
      if (owner) *owner = *other;
      return key.path + " is already narrowed to another account";
    }
  }
  return "";
}

std::optional<std::string> FolderAcls::OtherAccount(bool dacl_protected,
                                                    const std::vector<AclEntry>& entries,
                                                    std::string_view user_sid) {
  // An inheriting DACL never counts as another launcher's narrowing, even when its entries are the
  // same.
  if (!dacl_protected) return std::nullopt;
  for (const AclEntry& entry : entries) {
    // Inherit-only entries still count here, while deny entries, masks sharing no bit with
    // kWriteRights, non-account SIDs and the user's own SID do not. Example: 0x4 & 0x500D0046 is
    // 0x4, so an inherit-only 0x4 grant to another account is reported.
    if (entry.allow && (entry.mask & kWriteRights) != 0 && IsAccountSid(entry.sid) &&
        !text::EqualsIgnoreAsciiCase(entry.sid, user_sid)) {
      return entry.sid;
    }
  }
  return std::nullopt;
}

std::string FolderAcls::ParentProblem(std::string_view owner, const std::vector<AclEntry>& entries,
                                      std::string_view user_sid, bool is_drive_root) {
  // An effective OWNER RIGHTS entry limits what the owner can do, so the owner is then not judged.
  // Only inherit_only is tested, so a deny entry qualifies too.
  const bool owner_limited = std::any_of(entries.begin(), entries.end(), [](const AclEntry& e) {
    return !e.inherit_only && text::EqualsIgnoreAsciiCase(e.sid, kOwnerRights);
  });
  if (!owner_limited && !IsAllowedOwner(owner, user_sid) &&
      !text::EqualsIgnoreAsciiCase(owner, kTrustedInstaller)) {
    return "owned by " + std::string(owner);
  }
  // The two masks differ only in the 0x10000 bit, which kDriveRootRights lacks: a bare 0x10000
  // grant is a problem on a parent folder but not on the drive root.
  const std::uint32_t mask = is_drive_root ? kDriveRootRights : kParentRights;
  for (const AclEntry& entry : entries) {
    // Only effective allow entries holding a bit of the mask matter; CREATOR OWNER, the allowed
    // owners and TrustedInstaller may hold such bits.
    if (!entry.allow || entry.inherit_only || (entry.mask & mask) == 0) continue;
    if (text::EqualsIgnoreAsciiCase(entry.sid, kCreatorOwner) ||
        IsAllowedOwner(entry.sid, user_sid) ||
        text::EqualsIgnoreAsciiCase(entry.sid, kTrustedInstaller)) {
      continue;
    }
    // The first other SID is reported with its full mask, for example "(0x1f01ff)".
    return entry.sid + " may rename or delete it, or a folder in it (0x" + Hex(entry.mask) + ")";
  }
  return "";
}

std::vector<std::string> FolderAcls::NarrowTargets(
    bool shared, const std::vector<std::string>& names,
    const std::function<bool(std::string_view)>& skip) {
  std::vector<std::string> targets;
  // No names means nothing to narrow; otherwise a non-shared folder is narrowed whole, through the
  // single target "".
  if (names.empty()) return targets;
  if (!shared) {
    targets.emplace_back();
    return targets;
  }
  // In a shared folder each top-level name (the text before the first '/') is narrowed at most
  // once. "." is skipped, SharedFolder must accept the folded top, `skip` sees the unfolded
  // spelling, and case-only duplicates keep the first spelling: "system/a.dll" then "System/b.dll"
  // give one target, "system".
  for (const std::string& name : names) {
    if (name == ".") continue;
    std::string top = name.substr(0, name.find('/'));
    if (!updater::SharedFolder::IsGamesTop(updater::LockRule::AsciiFold(top))) continue;
    if (skip && skip(top)) continue;
    if (std::any_of(targets.begin(), targets.end(),
                    [&](const std::string& t) { return text::EqualsIgnoreAsciiCase(t, top); })) {
      continue;
    }
    targets.push_back(std::move(top));
  }
  return targets;
}

// A non-empty name made only of ASCII letters, digits, '-' and '_' is used as it is; any other
// name, including an empty one, becomes the first 8 characters of Sha256Hex of the SID.
std::string FolderAcls::UserSuffix(std::string_view user_name, std::string_view sid) {
  const bool plain =
      !user_name.empty() && std::all_of(user_name.begin(), user_name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
      });
  if (plain) return std::string(user_name);
  return Sha256Hex(sid).substr(0, 8);
}

std::string FolderAcls::Hex(std::uint32_t value) {
  // A 32-bit value needs at most 8 hex digits and the terminator, so 16 bytes always fit.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(value));
  return buffer;
}

}  // namespace kova::acl
