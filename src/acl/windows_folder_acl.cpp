/*
 * Decides whether a client folder belongs to this account and narrows its permissions so that no
 * other account can change the game's files. Protect normalises the path, then ProtectCore decides
 * whether the folder is shared and refuses network drives, drives without ACLs, links or files on
 * the way, and another account's folder. Narrow creates missing folders with protected
 * descriptors, pins the folder and proves its real path and owner, then inspects, tree-sets,
 * resets and inspects again; Settle deletes, moves to the quarantine or notes what is left. Each
 * Protect stores its Outcome by upper-cased path, which Recheck reads to judge the folder again at
 * start.
 */
#include "acl/windows_folder_acl.h"

#include <algorithm>
#include <set>

#include "base/errors.h"
#include "base/text.h"
#include "updater/client/quarantine_run.h"
#include "updater/documents/lock_rule.h"
#include "updater/documents/manifest.h"
#include "updater/documents/quarantine_names.h"
#include "updater/state/shared_folder.h"

namespace kova::acl {
namespace {

using updater::LockRule;

// The masks RootProblem wants for SYSTEM and Administrators, for this account, and for Users, in
// that order.
constexpr std::uint32_t kFullAccess = 0x1F01FF;
constexpr std::uint32_t kUserAccess = 0x1701FF;
constexpr std::uint32_t kReadExecute = 0x1200A9;
// Codes compared with the answers of Pin, CreateFolder, DriveType and VolumeFlags.
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kAlreadyExists = 183;
constexpr std::uint32_t kRemoteDrive = 4;
constexpr std::uint32_t kPersistentAcls = 0x8;

// Folders the run creates above the client folder: any user may add a folder there and owns
// what it adds, but may not rename or delete what others added.
constexpr std::string_view kIntermediateSddl =
    "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200ad;;;BU)(A;OICIIO;FA;;;CO)(A;;0x1200a9;;;OW)";
// Appended to the message of every shared folder's Narrow result, since in a shared folder only
// the game's folders are changed.
constexpr std::string_view kSharedSuffix =
    " (a shared folder: its own permissions and the player's files are left as they are; the "
    "game's folders are narrowed)";

// ASCII upper-casing; it gives the keys of the SID cache, of the outcomes and of the seen and skip
// sets, so spellings that differ only in case meet.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The allow kinds, whether plain, object or callback, that is, the entries that grant rights.
bool IsAllowType(std::uint8_t type) {
  return type == kAccessAllowed || type == kAccessAllowedObject || type == kAccessAllowedCallback ||
         type == kAccessAllowedCallbackObject;
}

bool IsReparse(std::uint32_t attributes) { return (attributes & kAttributeReparsePoint) != 0; }
bool IsFolder(std::uint32_t attributes) { return (attributes & kAttributeDirectory) != 0; }

// The manifest's tier for a relative path; callers pass rel + "/x" for a folder, so that the tier
// asked is that of something inside it.
bool IsPlayerTier(std::string_view rel) {
  return updater::KovaManifest::TierOf(rel) == updater::Tier::Player;
}

// The failures a protection turns into a result rather than letting them leave it.
template <typename Body, typename OnFailure>
auto Guarded(Body body, OnFailure on_failure) -> decltype(body()) {
  // Runs body and turns only Win32, access and IO exceptions into on_failure's result; any other
  // exception leaves as it is.
  try {
    return body();
  } catch (const Win32Exception& e) {
    return on_failure(e);
  } catch (const UnauthorizedAccessException& e) {
    return on_failure(e);
  } catch (const IOException& e) {
    return on_failure(e);
  }
}

std::string TypeAndMessage(const Exception& e) {
  return std::string(e.TypeName()) + ": " + e.Message();
}

}  // namespace

// Flattens the DACL into what FolderAcls judges: for each entry with a SID, its SID, its mask,
// whether it allows and whether it is inherit-only. Entries without a SID are dropped, and a
// missing DACL gives an empty list.
std::vector<AclEntry> Security::Entries() const {
  std::vector<AclEntry> entries;
  if (!dacl) return entries;
  for (const Ace& ace : *dacl) {
    if (!ace.has_sid) continue;
    entries.push_back(
        AclEntry{ace.sid, ace.mask, IsAllowType(ace.type), (ace.flags & kInheritOnly) != 0});
  }
  return entries;
}

// ---- Unmapped SIDs ---------------------------------------------------------------------------

std::optional<bool> WindowsFolderAcl::UnmappedCache::Find(std::string_view sid) {
  // The lock is needed because ProcessCache gives the same cache to every WindowsFolderAcl in the
  // process; upper-cased keys let any spelling of a SID share one answer.
  std::lock_guard lock(mutex_);
  const auto it = answers_.find(Upper(sid));
  if (it == answers_.end()) return std::nullopt;
  return it->second;
}

void WindowsFolderAcl::UnmappedCache::Store(std::string_view sid, bool unmapped) {
  std::lock_guard lock(mutex_);
  answers_[Upper(sid)] = unmapped;
}

WindowsFolderAcl::UnmappedCache& WindowsFolderAcl::ProcessCache() {
  // Built on first use, one per process; C++ makes that first initialisation thread-safe.
  static UnmappedCache cache;
  return cache;
}

// Answers from the cache when it can, otherwise asks LookupSid once: a mapped SID stores false and
// an unmapped one stores true, so, for example, a deleted account's SID is looked up only the
// first time it is seen.
bool WindowsFolderAcl::IsUnmapped(std::string_view sid) {
  if (const auto cached = cache_.Find(sid)) return *cached;
  const SidLookup lookup = calls_->LookupSid(sid);
  if (lookup == SidLookup::kNotASid) return false;  // asked again next time
  const bool unmapped = lookup == SidLookup::kUnmapped;
  cache_.Store(sid, unmapped);
  return unmapped;
}

// user_sid_ is upper-cased to match the SID texts Security carries; is_unmapped_ is the callback
// FolderAcls uses, and it answers through this object's cache.
WindowsFolderAcl::WindowsFolderAcl(std::string user_sid, std::shared_ptr<SecurityCalls> calls,
                                   std::string exe_path, const Clock& clock, UnmappedCache& cache)
    : user_sid_(Upper(user_sid)),
      calls_(std::move(calls)),
      exe_path_(std::move(exe_path)),
      clock_(clock),
      cache_(cache),
      is_unmapped_([this](std::string_view sid) { return IsUnmapped(sid); }) {}

// ---- Paths ----------------------------------------------------------------------------------

std::string WindowsFolderAcl::TrimSeparators(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  // For example, "C:\g\\" gives "C:\g", "C:\" gives "C:" and a path of separators only gives "".
  return std::string(path);
}

// Returns the root with its separator: "C:\x" gives "C:\", the drive-relative "C:x" gives "C:",
// "\x" gives "\" and a relative path gives "".
std::string WindowsFolderAcl::PathRoot(std::string_view path) {
  auto is_sep = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) {
    // \\server\share\ (or \\?\C:\ style prefixes, which are refused as network paths anyway)
    std::size_t at = 2;
    // Takes the server and share parts: "\\server\share\x" finds separators at 8 and 14 and gives
    // "\\server\share\"; without a separator after the share, the whole path is returned.
    for (int parts = 0; parts < 2 && at <= path.size(); ++parts) {
      const std::size_t next = path.find_first_of("\\/", at);
      if (next == std::string_view::npos) return std::string(path);
      at = next + 1;
    }
    return std::string(path.substr(0, at));
  }
  if (path.size() >= 2 && path[1] == ':') {
    return std::string(path.substr(0, path.size() >= 3 && is_sep(path[2]) ? 3 : 2));
  }
  if (!path.empty() && is_sep(path[0])) return std::string(path.substr(0, 1));
  return "";
}

// Separators at the end of folder are dropped and "/" in rel becomes "\", so "C:\g\" and
// "system/x" give "C:\g\system\x".
std::string WindowsFolderAcl::Combine(std::string_view folder, std::string_view rel) {
  std::string out = TrimSeparators(folder);
  out += '\\';
  for (char c : rel) out += c == '/' ? '\\' : c;
  return out;
}

// The client folder and the two folders whose files Inspect checks one by one; ForeignProblem and
// Recheck look only at these three.
std::vector<std::string> WindowsFolderAcl::KeyDirs(std::string_view folder) {
  return {std::string(folder), Combine(folder, "system"), Combine(folder, "l2text")};
}

std::string WindowsFolderAcl::Normalise(std::string_view folder) {
  // FullPath's ArgumentException and PathTooLongException pass on to the caller; Protect turns
  // them into a result.
  return TrimSeparators(calls_->FullPath(folder));
}

// Lists the folders from just below the root down to the path itself: "C:\a\b" gives ["C:\a",
// "C:\a\b"], and the root "C:\" is never included.
std::vector<std::string> WindowsFolderAcl::Chain(const std::string& path) {
  std::vector<std::string> chain;
  std::string current = path;
  while (!current.empty()) {
    const std::string trimmed = TrimSeparators(current);
    if (trimmed.size() <= TrimSeparators(PathRoot(current)).size()) break;
    chain.insert(chain.begin(), trimmed);
    const std::size_t cut = trimmed.find_last_of("\\/");
    if (cut == std::string::npos) break;
    current = trimmed.substr(0, cut + 1);
  }
  return chain;
}

// ---- Judging descriptors --------------------------------------------------------------------

std::string WindowsFolderAcl::AceText(std::string_view sid, std::uint32_t mask) {
  // The form in which RootProblem compares entries, such as "S-1-5-18=" followed by the mask in
  // hex.
  return Upper(sid) + "=" + FolderAcls::Hex(mask);
}

// A root must have a protected DACL holding exactly the four narrowed entries and nothing else.
std::string WindowsFolderAcl::RootProblem(const Security& security, std::string_view user_sid) {
  if (!security.dacl_present || !security.dacl) return "it has no ACL (everyone may do anything)";
  if (!security.dacl_protected) return "its ACL inherits from the parent folder";
  std::vector<std::string> wanted = {
      AceText(FolderAcls::kSystem, kFullAccess), AceText(FolderAcls::kAdministrators, kFullAccess),
      AceText(user_sid, kUserAccess), AceText(FolderAcls::kUsers, kReadExecute)};
  std::vector<std::string> found;
  for (const Ace& ace : *security.dacl) {
    // Each entry must allow, carry a SID and have exactly object and container inherit, so an
    // inherited, inherit-only or deny entry fails here.
    if (!ace.has_sid || (ace.type != kAccessAllowed && ace.type != kAccessAllowedCallback) ||
        ace.flags != (kObjectInherit | kContainerInherit)) {
      return "its ACL holds an entry the narrowed ACL does not";
    }
    found.push_back(AceText(ace.sid, ace.mask));
  }
  // Sorted so that the order of the entries does not matter, while duplicates still do: SYSTEM
  // listed twice gives five texts against the four wanted.
  std::sort(wanted.begin(), wanted.end());
  std::sort(found.begin(), found.end());
  if (wanted != found) return "its ACL is not the narrowed one";
  return "";
}

std::string WindowsFolderAcl::ChildProblem(const Security& security, std::string_view user_sid) {
  // A child passes when no allow entry grants a write right to anyone but an allowed owner; it
  // needs no protected DACL and no fixed set of entries.
  if (!security.dacl_present || !security.dacl) return "it has no ACL (everyone may do anything)";
  for (const Ace& ace : *security.dacl) {
    if (!ace.has_sid) {
      if (IsAllowType(ace.type) || ace.type == kAccessAllowedCompound) {
        return "its ACL holds an allow entry of an unexpected kind";
      }
      continue;
    }
    if (!IsAllowType(ace.type)) continue;  // deny, audit and compound entries
    // Inherit flags are not looked at, so even an inherit-only entry that grants writing fails the
    // entry.
    if ((ace.mask & FolderAcls::kWriteRights) != 0 &&
        !FolderAcls::IsAllowedOwner(ace.sid, user_sid)) {
      return Upper(ace.sid) + " may write, delete or change it";
    }
  }
  return "";
}

// ---- Inspection -----------------------------------------------------------------------------

std::vector<WindowsFolderAcl::Item> WindowsFolderAcl::Inspect(const std::string& folder,
                                                              bool shared) {
  // Collects every entry whose owner or ACL is wrong, the folder itself first. Links are never
  // followed, and each Item records whether it is the root, a folder, a player entry,
  // foreign-owned or a shared folder's game top.
  std::vector<Item> items;
  const Security own = calls_->Read(folder);
  // The folder itself is judged as a root, unless it is shared, where only the game folders must
  // carry the narrowed DACL.
  if (std::string problem = shared ? ChildProblem(own, user_sid_) : RootProblem(own, user_sid_);
      !problem.empty()) {
    items.push_back(Item{folder, ".", std::move(problem), true, true});
  }
  // A listing failure of a guarded kind becomes nullopt, which is reported as "it cannot be
  // listed".
  auto list = [&](const std::string& path) -> std::optional<std::vector<DirEntry>> {
    return Guarded(
        [&]() -> std::optional<std::vector<DirEntry>> { return calls_->List(path); },
        [](const Exception&) -> std::optional<std::vector<DirEntry>> { return std::nullopt; });
  };
  auto check = [&](const std::string& full, const std::string& rel, bool folder_entry) {
    const bool player = IsPlayerTier(folder_entry ? rel + "/x" : rel);
    Security security;
    try {
      security = calls_->Read(full);
    } catch (const Win32Exception& e) {
      items.push_back(
          Item{full, rel,
               "its permissions cannot be read (error " + std::to_string(e.NativeCode()) + ")",
               false, folder_entry, player});
      return;
    }
    std::string problem;
    bool foreign = false;
    // The owner is this account, an allowed owner or an unmapped SID: the ACL is then judged. Any
    // other owner marks the entry foreign, and the reset in Narrow skips it.
    if (FolderAcls::IsAllowedOrOrphanedOwner(security.owner, user_sid_, is_unmapped_)) {
      problem = ChildProblem(security, user_sid_);
    } else {
      problem = "owned by " + security.owner;
      foreign = true;
    }
    if (!problem.empty()) {
      items.push_back(Item{full, rel, std::move(problem), false, folder_entry, player, foreign});
    }
  };
  auto unlistable = [&](const std::string& full, const std::string& rel) {
    items.push_back(Item{full, rel, "it cannot be listed", false, true, IsPlayerTier(rel + "/x")});
  };
  // Descends only into real folders and checks each before its contents; files inside game folders
  // are not checked here.
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& full,
                                                                         const std::string& rel) {
    const auto entries = list(full);
    if (!entries) return unlistable(full, rel);
    for (const DirEntry& entry : *entries) {
      if (!IsFolder(entry.attributes) || IsReparse(entry.attributes)) continue;
      const std::string child = rel + "/" + entry.name;
      const std::string child_full = Combine(full, entry.name);
      check(child_full, child, true);
      walk(child_full, child);
    }
  };

  const auto entries = list(folder);
  // A folder that cannot be listed yields only its root item, with nothing below it judged.
  if (!entries) {
    items.push_back(Item{folder, ".", "it cannot be listed", true, true});
    return items;
  }
  for (const DirEntry& entry : *entries) {
    if (IsReparse(entry.attributes)) continue;  // links are never inspected or followed
    const bool is_folder = IsFolder(entry.attributes);
    const std::string folded = LockRule::AsciiFold(entry.name);
    const std::string full = Combine(folder, entry.name);
    // In a shared folder only the game top folders are judged, each as a root of its own; the
    // player's other entries are not looked at.
    if (shared) {
      if (!is_folder || !updater::SharedFolder::IsGamesTop(folded)) continue;
      // A top game folder of a shared folder must carry the narrowed DACL itself.
      Security security;
      try {
        security = calls_->Read(full);
      } catch (const Win32Exception& e) {
        items.push_back(
            Item{full, entry.name,
                 "its permissions cannot be read (error " + std::to_string(e.NativeCode()) + ")",
                 false, true, false, false, true});
        continue;
      }
      if (FolderAcls::IsAllowedOrOrphanedOwner(security.owner, user_sid_, is_unmapped_)) {
        if (std::string problem = RootProblem(security, user_sid_); !problem.empty()) {
          items.push_back(
              Item{full, entry.name, std::move(problem), false, true, false, false, true});
        }
      } else {
        items.push_back(
            Item{full, entry.name, "owned by " + security.owner, false, true, false, true, true});
      }
    } else {
      // Otherwise every top entry, file or folder, is judged as a child.
      check(full, entry.name, is_folder);
    }
    if (!is_folder) continue;
    // A shared game top folder reaches this walk only when its permissions could be read; in a
    // normal folder a failed check does not stop the walk.
    if (updater::Quarantine::IsGameFolder(folded)) walk(full, entry.name);
    // These two folders have their own files checked, but not their subfolders.
    if (folded == "system" || folded == "l2text") {
      const auto files = list(full);
      if (!files) {
        unlistable(full, entry.name);
        continue;
      }
      for (const DirEntry& file : *files) {
        if (IsFolder(file.attributes) || IsReparse(file.attributes)) continue;
        check(Combine(full, file.name), entry.name + "/" + file.name, false);
      }
    }
  }
  return items;
}

// Reads each key folder that exists as a folder. A read error is recorded in read_error rather
// than thrown, so FolderAcls::ForeignProblem decides what it means; missing key folders are left
// out.
std::string WindowsFolderAcl::ForeignProblem(const std::string& folder,
                                             std::vector<std::string>* notes,
                                             std::optional<std::string>* owner) {
  std::vector<KeyFolder> keys;
  for (const std::string& path : KeyDirs(folder)) {
    const auto attributes = calls_->AttributesOf(path);
    if (!attributes || !IsFolder(*attributes)) continue;
    KeyFolder key;
    key.path = path;
    key.is_root = path == folder;
    try {
      const Security security = calls_->Read(path);
      key.owner = security.owner;
      key.dacl_protected = security.dacl_protected;
      key.entries = security.Entries();
    } catch (const Win32Exception& e) {
      key.read_error = static_cast<std::int32_t>(e.NativeCode());
    }
    keys.push_back(std::move(key));
  }
  return FolderAcls::ForeignProblem(keys, user_sid_, is_unmapped_, notes, owner);
}

// ---- Protection -----------------------------------------------------------------------------

struct WindowsFolderAcl::Run {
  // The state of one Narrow. chain and missing come from ProtectCore, message_notes end up in the
  // result's message and entry_notes in its notes. outcome and cancel are references, so a Run
  // must not outlive its Protect call.
  std::string folder;
  const updater::Manifest* release = nullptr;
  Outcome& outcome;
  bool shared = false;
  std::vector<std::string> chain;
  std::vector<std::string> missing;
  std::vector<std::string> message_notes;
  std::vector<std::string> entry_notes;
  const CancelToken& cancel;
};

FolderAclResult WindowsFolderAcl::ProtectAsync(std::string_view folder,
                                               const updater::Manifest* release, bool shared,
                                               const CancelToken& cancel) {
  // Runs on the calling thread; the result is exactly Protect's.
  return Protect(folder, release, shared, cancel);
}

FolderAclResult WindowsFolderAcl::Protect(std::string_view folder, const updater::Manifest* release,
                                          bool shared, const CancelToken& cancel) {
  cancel.ThrowIfCancelled();
  std::string path;
  try {
    // An unusable path is refused before any other call, and no Outcome is stored for it.
    path = Normalise(folder);
  } catch (const ArgumentException& e) {
    return FolderAclResult(FolderProtection::Unprotectable,
                           "the folder path is not usable: " + e.Message());
  } catch (const PathTooLongException& e) {
    return FolderAclResult(FolderProtection::Unprotectable,
                           "the folder path is not usable: " + e.Message());
  }
  Outcome outcome;
  // While outcome.ours is false, a read or write failure means the folder is taken as another
  // account's; once ForeignProblem has passed, the same failure makes it unprotectable.
  FolderAclResult result = Guarded(
      [&] { return ProtectCore(path, release, outcome, shared, cancel); },
      [&](const Exception& e) {
        return FolderAclResult(
            outcome.ours ? FolderProtection::Unprotectable : FolderProtection::ForeignFolder,
            "the folder's permissions could not be read or set: " + TypeAndMessage(e));
      });
  // Every returned result, failure included, is stored under the upper-cased normalised path, so
  // Recheck finds it whatever case the caller uses; a later Protect of the same folder replaces
  // it.
  outcome.state = result.State();
  std::lock_guard lock(outcomes_mutex_);
  outcomes_[Upper(path)] = outcome;
  return result;
}

FolderAclResult WindowsFolderAcl::ProtectCore(const std::string& folder,
                                              const updater::Manifest* release, Outcome& outcome,
                                              bool shared, const CancelToken& cancel) {
  // The folder is shared if the caller says so, if the marker is there, or if WouldShare finds it
  // would be; a failure to tell counts as shared, the choice that changes less.
  if (!shared) shared = calls_->MarkerPresent(folder);
  if (!shared) {
    try {
      shared = calls_->WouldShare(folder, release != nullptr);
    } catch (const IOException&) {
      shared = true;
    } catch (const UnauthorizedAccessException&) {
      shared = true;
    }
  }
  outcome.shared = shared;

  if (std::string problem = VolumeProblem(folder); !problem.empty()) {
    // left_as_is makes Recheck pass the folder later without judging it.
    outcome.left_as_is = true;
    return FolderAclResult(FolderProtection::Unprotectable, std::move(problem));
  }

  // to_check holds the chain, outermost first, then system and l2text. Only chain entries can be
  // missing, which keeps that order for creation, or fail the run as files.
  Run run{folder, release, outcome, shared, Chain(folder), {}, {}, {}, cancel};
  std::vector<std::string> to_check = run.chain;
  to_check.push_back(Combine(folder, "system"));
  to_check.push_back(Combine(folder, "l2text"));
  for (std::size_t i = 0; i < to_check.size(); ++i) {
    const bool in_chain = i < run.chain.size();
    const std::string& path = to_check[i];
    const auto attributes = calls_->AttributesOf(path);
    if (attributes && IsFolder(*attributes)) {
      // A link anywhere on the chain, or as a key folder, ends the run before anything is changed.
      if (IsReparse(*attributes)) {
        outcome.left_as_is = true;
        return FolderAclResult(FolderProtection::Unprotectable,
                               path +
                                   " is a link (reparse point); the client must be in a real "
                                   "folder");
      }
    } else if (in_chain && attributes) {
      outcome.left_as_is = true;
      return FolderAclResult(FolderProtection::Unprotectable, path + " is a file, not a folder");
    } else if (in_chain) {
      run.missing.push_back(path);
    }
  }

  std::optional<std::string> owner;
  // Another account's folder is reported with its owner and never changed.
  if (std::string problem = ForeignProblem(folder, &run.message_notes, &owner); !problem.empty()) {
    return FolderAclResult(FolderProtection::ForeignFolder, std::move(problem), owner);
  }
  outcome.ours = true;
  FolderAclResult result = Narrow(run);
  if (run.message_notes.empty()) return result;
  std::string message = result.Message();
  // Each note is appended as "; note: ...", after whatever message Narrow gave.
  for (const std::string& note : run.message_notes) message += "; note: " + note;
  return FolderAclResult(result.State(), std::move(message), result.Owner(), result.Notes());
}

std::string WindowsFolderAcl::VolumeProblem(const std::string& path) {
  // A UNC path such as \\server\share\g is refused before any call.
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    return "the folder is on the network (a UNC path)";
  }
  const Answer<std::string> root = calls_->VolumePath(path);
  std::uint32_t error = root.error;
  if (root.value) {
    if (calls_->DriveType(*root.value) == kRemoteDrive) return "the folder is on a network drive";
    const Answer<std::uint32_t> flags = calls_->VolumeFlags(*root.value);
    if (flags.value) {
      // Only a volume that keeps ACLs passes. When a call fails, the message carries the error
      // code of the step that failed.
      if ((*flags.value & kPersistentAcls) != 0) return "";
      return "the folder's drive keeps no permissions (FAT32 or exFAT)";
    }
    error = flags.error;
  }
  return "the folder's drive could not be read (error " + std::to_string(error) + ")";
}

std::string WindowsFolderAcl::ParentsProblem(const std::vector<std::string>& folders,
                                             const std::string& root) {
  for (const std::string& path : folders) {
    Security security;
    try {
      security = calls_->Read(path);
    } catch (const Win32Exception& e) {
      return "the parent folder " + path + "'s permissions cannot be read (error " +
             std::to_string(e.NativeCode()) + ")";
    }
    const std::string problem = FolderAcls::ParentProblem(
        security.owner, security.Entries(), user_sid_, text::EqualsIgnoreAsciiCase(path, root));
    if (!problem.empty()) {
      return "the parent folder " + path +
             " can be renamed or deleted by another account: " + problem;
    }
  }
  return "";
}

std::string WindowsFolderAcl::CreateProtected(Run& run, std::vector<std::string>& created) {
  // Creates the missing folders outermost first, the client folder with the narrowed SDDL and the
  // ones above it with kIntermediateSddl. A folder that exists by now is passed over but not
  // counted as created, so Narrow examines it as one that appeared. Folders made before a failure
  // stay.
  for (const std::string& path : run.missing) {
    const std::string sddl =
        path == run.folder ? FolderAcls::TargetSddl(user_sid_) : std::string(kIntermediateSddl);
    const std::uint32_t error = calls_->CreateFolder(path, sddl);
    if (error == 0) {
      created.push_back(path);
    } else if (error != kAlreadyExists) {
      return path + " could not be created (error " + std::to_string(error) + ")";
    }
  }
  return "";
}

std::string WindowsFolderAcl::PinProblem(PinnedFolder& pin, const std::string& path) {
  // Judges through the pinned handle, so the checks bind to the object that the security read and
  // the rest of Narrow rely on.
  const Answer<std::uint32_t> attributes = pin.Attributes();
  if (!attributes.value) {
    return path + " could not be read (error " + std::to_string(attributes.error) + ")";
  }
  if (IsReparse(*attributes.value)) {
    return path + " is a link (reparse point); the client must be in a real folder";
  }
  const Answer<std::string> final_path = pin.FinalPath();
  if (!final_path.value) {
    return path + "'s real path could not be read (error " + std::to_string(final_path.error) + ")";
  }
  const std::string real = PlainFinalPath(*final_path.value);
  // With a substituted drive S: for C:\g, for example, the pinned S:\client has the real path
  // C:\g\client, and the run stops here.
  if (text::EqualsIgnoreAsciiCase(real, path)) return "";
  return path + " is really " + real +
         " (a link, a junction or a substituted drive on the way); the client must be in a real "
         "folder";
}

FolderAclResult WindowsFolderAcl::Narrow(Run& run) {
  const std::string& folder = run.folder;
  auto is_missing = [&](const std::string& path) {
    return std::find(run.missing.begin(), run.missing.end(), path) != run.missing.end();
  };
  // parents holds the drive root, with its separator such as "C:\", and each chain folder above
  // the client that already existed; missing ones are judged after creation.
  const std::string root = TrimSeparators(PathRoot(folder));
  std::vector<std::string> parents;
  if (!root.empty()) parents.push_back(PathRoot(folder));
  for (const std::string& path : run.chain) {
    if (path != folder && !is_missing(path)) parents.push_back(path);
  }
  // A weak parent only adds a note; the client is protected anyway.
  if (std::string problem = ParentsProblem(parents, PathRoot(folder)); !problem.empty()) {
    run.message_notes.push_back(problem +
                                " (the start's recheck holds the client to this account)");
  }

  bool created_root = false;
  if (!run.missing.empty()) {
    std::vector<std::string> created;
    if (std::string problem = CreateProtected(run, created); !problem.empty()) {
      return FolderAclResult(FolderProtection::Unprotectable, std::move(problem));
    }
    auto was_created = [&](const std::string& path) {
      return std::find(created.begin(), created.end(), path) != created.end();
    };
    // Only a client folder made by this run counts as created; one that appeared meanwhile is
    // judged as found.
    created_root = was_created(folder);
    std::vector<std::string> appeared;
    for (const std::string& path : run.missing) {
      if (was_created(path)) continue;
      const auto attributes = calls_->AttributesOf(path);
      if (attributes && IsReparse(*attributes)) {
        run.outcome.left_as_is = true;
        return FolderAclResult(FolderProtection::Unprotectable,
                               path + " appeared as a link while it was being created");
      }
      // Folders above the client that appeared meanwhile are judged like existing parents, again
      // with a note only.
      if (path != folder) appeared.push_back(path);
    }
    if (std::string problem = ParentsProblem(appeared, PathRoot(folder)); !problem.empty()) {
      run.message_notes.push_back(problem +
                                  " (it appeared while it was being created; the start's recheck "
                                  "holds the client to this account)");
    }
    if (!created_root) {
      // ours is false again while the folder that appeared is judged, so a failure in here is
      // reported as another account's folder.
      run.outcome.ours = false;
      std::optional<std::string> owner;
      if (std::string problem = ForeignProblem(folder, &run.message_notes, &owner);
          !problem.empty()) {
        return FolderAclResult(FolderProtection::ForeignFolder,
                               problem + " (it appeared while it was being created)", owner);
      }
      run.outcome.ours = true;
    }
  }

  std::uint32_t pin_error = 0;
  // The pin stays open until Narrow returns, so the folder proven below remains the same one
  // through the tree set, the resets and Settle.
  const std::unique_ptr<PinnedFolder> pin = calls_->Pin(folder, &pin_error);
  if (!pin) {
    // Access denied on open means this account cannot even read the folder, so it is taken as
    // another's.
    if (pin_error == kErrorAccessDenied) {
      return FolderAclResult(FolderProtection::ForeignFolder,
                             folder +
                                 " cannot be opened (access denied), so it is not this "
                                 "account's");
    }
    return FolderAclResult(
        FolderProtection::Unprotectable,
        folder + " could not be opened (error " + std::to_string(pin_error) + ")");
  }
  if (std::string problem = PinProblem(*pin, folder); !problem.empty()) {
    run.outcome.left_as_is = true;
    return FolderAclResult(FolderProtection::Unprotectable, std::move(problem));
  }
  {
    // Owner and ACL are read through the pinned handle and judged as the single root key folder.
    const Security security = pin->ReadSecurity();
    KeyFolder key;
    key.path = folder;
    key.is_root = true;
    key.owner = security.owner;
    key.dacl_protected = security.dacl_protected;
    key.entries = security.Entries();
    std::optional<std::string> owner;
    if (std::string problem =
            FolderAcls::ForeignProblem({key}, user_sid_, is_unmapped_, nullptr, &owner);
        !problem.empty()) {
      return FolderAclResult(FolderProtection::ForeignFolder, std::move(problem), owner);
    }
  }
  const std::string suffix = run.shared ? std::string(kSharedSuffix) : "";

  run.cancel.ThrowIfCancelled();
  // First inspection: when nothing is wrong nothing is changed, and the result is Protected only
  // when this run made the folder.
  std::vector<Item> items = Inspect(folder, run.shared);
  if (items.empty()) {
    return created_root
               ? FolderAclResult(FolderProtection::Protected,
                                 "created with the narrowed ACL" + suffix)
               : FolderAclResult(FolderProtection::AlreadyProtected, "already narrowed" + suffix);
  }

  std::vector<std::string> names;
  std::set<std::string> skip;  // ASCII upper-cased
  for (const Item& item : items) {
    names.push_back(item.path);
    // Foreign-owned game top folders of a shared folder are kept out of the tree set, so another
    // account's folder is never rewritten.
    if (item.branch && item.foreign_owner) skip.insert(Upper(item.path));
  }
  // NarrowTargets turns the problem paths into relative folders for the tree set; an empty target
  // stands for the client folder itself.
  const std::vector<std::string> targets = FolderAcls::NarrowTargets(
      run.shared, names, [&](std::string_view top) { return skip.count(Upper(top)) != 0; });
  for (const std::string& target : targets) {
    run.cancel.ThrowIfCancelled();
    // Each tree set writes the narrowed DACL over everything below its target. Per-object failures
    // and a non-zero status go to entry_notes, such as "TreeSetNamedSecurityInfoW returned 127"
    // where the call is missing.
    const std::uint32_t status = calls_->TreeSet(
        target.empty() ? folder : Combine(folder, target), FolderAcls::TargetSddl(user_sid_),
        [&](std::string_view name, std::uint32_t object_status) {
          run.entry_notes.push_back((name.empty() ? std::string("?") : std::string(name)) +
                                    " (error " + std::to_string(object_status) + ")");
        },
        run.cancel);
    run.cancel.ThrowIfCancelled();
    if (status != 0) {
      run.entry_notes.push_back("TreeSetNamedSecurityInfoW returned " + std::to_string(status) +
                                (target.empty() ? "" : " on " + target));
    }
  }

  run.cancel.ThrowIfCancelled();
  // Second inspection: entries that are still wrong carry their own ACL. Each one, except the
  // root, game tops, player entries and foreign ones, is reset to inherit the narrowed ACL, and a
  // failed reset is only noted.
  for (const Item& item : Inspect(folder, run.shared)) {
    if (item.root || item.branch || item.player || item.foreign_owner) continue;
    run.cancel.ThrowIfCancelled();
    if (const std::string why = calls_->ResetToInherited(item.full_path); !why.empty()) {
      run.entry_notes.push_back(item.full_path + " could not be reset to inherit (" + why + ")");
    }
  }

  // The third inspection decides the outcome, and the owner is not carried over to the result.
  FolderAclResult settled = Settle(run, Inspect(folder, run.shared));
  return FolderAclResult(settled.State(), settled.Message() + suffix, std::nullopt,
                         settled.Notes());
}

FolderAclResult WindowsFolderAcl::Settle(Run& run, const std::vector<Item>& items) {
  // Acts on each problem by its kind and builds the result. The first problem that cannot be cured
  // becomes the message; the rest become notes.
  const updater::Manifest* release = run.release;
  std::vector<std::string>& notes = run.entry_notes;
  std::string first;
  std::vector<Item> moved;
  std::set<std::string> seen;  // ASCII upper-cased
  bool go_on = true;
  const auto root_item =
      std::find_if(items.begin(), items.end(), [](const Item& item) { return item.root; });
  // A root problem in a normal folder stops every other action, and everything else is only noted;
  // in a shared folder the work goes on.
  if (root_item != items.end()) {
    first = run.shared
                ? "the shared folder lets another account write: " + root_item->problem
                : "the narrowed ACL could not be set on the client folder: " + root_item->problem;
    go_on = run.shared;
  }
  // listed asks whether the release has this exact file, ASCII-folded; listed_folder asks whether
  // it has the folder or a file under it, so "data/a.bin" makes "data" a release folder. Both are
  // false when there is no release.
  auto listed = [&](const std::string& folded) {
    return release && std::any_of(release->Files().begin(), release->Files().end(),
                                  [&](const updater::FileEntry& file) {
                                    return LockRule::AsciiFold(file.path) == folded;
                                  });
  };
  auto listed_folder = [&](const std::string& folded) {
    return release && std::any_of(release->Files().begin(), release->Files().end(),
                                  [&](const updater::FileEntry& file) {
                                    const std::string path = LockRule::AsciiFold(file.path);
                                    return path == folded || path.starts_with(folded + "/");
                                  });
  };
  for (const Item& item : items) {
    // The same entry with the same problem is handled once.
    if (!seen.insert(Upper(item.full_path + "\n" + item.problem)).second) continue;
    const std::string& rel = item.path;
    const std::string folded = LockRule::AsciiFold(rel);
    const std::string& problem = item.problem;
    auto set_first = [&] {
      if (first.empty()) {
        first = "the narrowed ACL could not be set on " + (item.root ? "the client folder" : rel) +
                ": " + problem;
      }
    };
    if (!go_on && !item.root) {
      notes.push_back(rel + ": " + problem +
                      " (left; the client folder itself could not be narrowed)");
    } else if (item.player) {
      notes.push_back(rel + ": " + problem + " (a player file or folder; left)");
    } else if (run.shared && item.root) {
      notes.push_back(".: " + problem + " (the shared folder's own permissions; left)");
    } else if (item.branch || item.root ||
               (item.folder && (folded == "system" || folded == "l2text"))) {
      notes.push_back(rel + ": " + problem);
      set_first();
    } else if (!item.folder && release && listed(folded)) {
      const std::string failure = calls_->DeleteChild(item.full_path);
      notes.push_back(rel + ": " + problem +
                      (failure.empty() ? " (deleted; the check puts the release's file back)"
                                       : " (could not be deleted: " + failure + ")"));
    } else if (!item.folder) {
      notes.push_back(rel + ": " + problem + " (left to the check and the quarantine)");
    } else if (listed_folder(folded) || folded.starts_with(".kova-")) {
      notes.push_back(rel + ": " + problem + " (a release folder; left)");
      set_first();
    } else if (item.foreign_owner || problem == "it cannot be listed" ||
               problem.starts_with("its permissions cannot be read")) {
      moved.push_back(item);
    } else {
      notes.push_back(rel + ": " + problem +
                      " (left; a folder of this account's, the Administrators' or SYSTEM's is "
                      "never moved)");
      set_first();
    }
  }
  std::string move_failure = MoveToQuarantine(run.folder, std::move(moved), notes);
  // A move failure decides the message only when no earlier problem did.
  if (first.empty()) first = std::move(move_failure);
  if (first.empty()) {
    return FolderAclResult(FolderProtection::Protected, "narrowed", std::nullopt, notes);
  }
  return FolderAclResult(FolderProtection::Unprotectable, first, std::nullopt, notes);
}

std::string WindowsFolderAcl::QuarantineRunDir(const std::string& folder) {
  // Refuses a link as the quarantine folder, then makes a fresh run folder named by the current
  // second's stamp.
  const std::string q = Combine(folder, updater::QuarantineRun::kFolderName);
  if (const auto attributes = calls_->AttributesOf(q);
      attributes && IsFolder(*attributes) && IsReparse(*attributes)) {
    throw IOException(q + " is a link", IoError::kIsLink);
  }
  calls_->CreateFolders(q);
  const std::int64_t now = ToUnixMillis(clock_.UtcNow()) / 1000;
  const std::string stamp = updater::QuarantineRun::RunStampOf(now);
  std::string run = Combine(q, stamp);
  // If the stamp's folder exists, stamp-1 is tried, then stamp-2, until a free name is found.
  for (int n = 1; calls_->AttributesOf(run); ++n) run = Combine(q, stamp + "-" + std::to_string(n));
  calls_->CreateFolders(run);
  return run;
}

std::string WindowsFolderAcl::MoveToQuarantine(const std::string& folder, std::vector<Item> items,
                                               std::vector<std::string>& notes) {
  // Moves each folder under the run folder at its own relative path and logs each move; it returns
  // the first failure or "".
  if (items.empty()) return "";
  // Shortest paths first, so a folder comes before its contents; stable_sort keeps Settle's order
  // among paths of equal length.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.path.size() < b.path.size(); });
  std::string failure;
  std::optional<std::string> run_dir;
  std::vector<std::string> moved;  // ASCII upper-cased relative paths
  for (const Item& item : items) {
    const std::string upper = Upper(item.path);
    // Skips an entry whose folder has already moved, such as "A/B" after "A"; the "/" keeps "AB"
    // from matching "A".
    if (std::any_of(moved.begin(), moved.end(), [&](const std::string& m) {
          return upper == m || upper.starts_with(m + "/");
        })) {
      continue;  // it went with that folder
    }
    try {
      // The run folder is made once, when the first move is tried.
      if (!run_dir) run_dir = QuarantineRunDir(folder);
      const std::string target = Combine(*run_dir, item.path);
      const std::string run_name = run_dir->substr(run_dir->find_last_of('\\') + 1);
      const std::int64_t now = ToUnixMillis(clock_.UtcNow()) / 1000;
      // The log line is written before the move, so it stays even when the move then fails.
      calls_->Append(
          Combine(Combine(folder, updater::QuarantineRun::kFolderName),
                  updater::QuarantineRun::kLogName),
          updater::QuarantineRun::AsciiOf(updater::QuarantineRun::LogTimeOf(now) + "\tmoved\t" +
                                          item.path + "/\t0\tdir\t" + run_name + "\n"));
      // The entry keeps its relative path under the run folder, and the folders above it are
      // created first.
      calls_->CreateFolders(target.substr(0, target.find_last_of('\\')));
      if (std::string why = calls_->MoveChild(item.full_path, target); !why.empty()) {
        throw IOException(why);
      }
      moved.push_back(upper);
      notes.push_back(item.path + ": " + item.problem + " (moved to the quarantine)");
    } catch (const IOException& e) {
      notes.push_back(item.path + ": " + item.problem +
                      " (could not be moved to the quarantine: " + e.Message() + ")");
      // The first failure becomes the method's result and later ones are only noted; exceptions of
      // other kinds leave the method.
      if (failure.empty())
        failure = item.path + " could not be narrowed or moved out: " + item.problem;
    } catch (const UnauthorizedAccessException& e) {
      notes.push_back(item.path + ": " + item.problem +
                      " (could not be moved to the quarantine: " + e.Message() + ")");
      if (failure.empty())
        failure = item.path + " could not be narrowed or moved out: " + item.problem;
    }
  }
  return failure;
}

// ---- Recheck --------------------------------------------------------------------------------

std::string WindowsFolderAcl::Recheck(std::string_view folder_text) {
  // Judges the folder again without changing anything, using what the last Protect stored for it;
  // the answer is "" when it passes.
  std::string folder;
  try {
    folder = Normalise(folder_text);
  } catch (const Exception& e) {
    return "the folder's permissions could not be read: " + TypeAndMessage(e);
  }
  std::optional<Outcome> outcome;
  {
    std::lock_guard lock(outcomes_mutex_);
    if (const auto it = outcomes_.find(Upper(folder)); it != outcomes_.end()) outcome = it->second;
  }
  // A folder Protect left as it was (a network drive, a drive without ACLs, a link on the way)
  // passes without judgement.
  if (outcome && outcome->left_as_is) return "";
  // Full judgement follows only a successful Protect by this object; otherwise only links, files
  // and owners are checked.
  const bool strict = outcome && (outcome->state == FolderProtection::Protected ||
                                  outcome->state == FolderProtection::AlreadyProtected);
  const bool shared = outcome && outcome->shared;
  return Guarded(
      [&]() -> std::string {
        const std::vector<std::string> keys = KeyDirs(folder);
        for (const std::string& path : keys) {
          const auto attributes = calls_->AttributesOf(path);
          if (!attributes) continue;
          if (IsFolder(*attributes)) {
            if (IsReparse(*attributes)) return path + " is a link";
          } else {
            return path + " is a file, not a folder";
          }
        }
        if (std::string problem = ForeignProblem(folder, nullptr, nullptr); !problem.empty()) {
          return problem;
        }
        if (!strict) return "";
        for (const std::string& path : keys) {
          const auto attributes = calls_->AttributesOf(path);
          if (!attributes || !IsFolder(*attributes)) continue;
          const Security security = calls_->Read(path);
          const bool is_root = path == folder;
          // In a normal folder the client folder is judged as a root and system and l2text as
          // children; in a shared folder it is the other way round, since there only the game
          // folders carry the narrowed DACL.
          const bool want_root = is_root != shared;
          std::string problem =
              want_root ? RootProblem(security, user_sid_) : ChildProblem(security, user_sid_);
          if (!problem.empty()) return path + ": " + problem;
        }
        return "";
      },
      [](const Exception& e) -> std::string {
        return "the folder's permissions could not be read: " + TypeAndMessage(e);
      });
}

std::string WindowsFolderAcl::OwnFolderProblem(std::string_view folder_text) {
  const std::string folder(folder_text);
  Security security;
  try {
    security = calls_->Read(folder);
  } catch (const Win32Exception& e) {
    return "the owner of " + folder + " cannot be read: " + e.Message();
  }
  // The owner must be this account itself, not merely an allowed owner.
  if (!text::EqualsIgnoreAsciiCase(security.owner, user_sid_)) {
    return folder + " is owned by " + (security.owner.empty() ? "no one" : security.owner) +
           ", not by this account";
  }
  if (std::string problem = ChildProblem(security, user_sid_); !problem.empty()) {
    return folder + ": " + problem;
  }
  // When the program runs from this very folder, its own file must have an allowed owner and be
  // writable by no one else; FullPath's exceptions leave the method.
  if (!exe_path_.empty()) {
    const std::size_t cut = exe_path_.find_last_of("\\/");
    const std::string exe_folder = cut == std::string::npos ? "" : exe_path_.substr(0, cut);
    if (text::EqualsIgnoreAsciiCase(TrimSeparators(calls_->FullPath(exe_folder)),
                                    TrimSeparators(calls_->FullPath(folder)))) {
      Security exe;
      try {
        exe = calls_->Read(exe_path_);
      } catch (const Win32Exception& e) {
        return "the ACL of " + exe_path_ + " cannot be read: " + e.Message();
      }
      if (!FolderAcls::IsAllowedOwner(exe.owner, user_sid_)) {
        return exe_path_ + " is owned by " + exe.owner;
      }
      if (std::string problem = ChildProblem(exe, user_sid_); !problem.empty()) {
        return exe_path_ + ": " + problem;
      }
    }
  }
  // Last, the key folders are judged for another account's ownership.
  return ForeignProblem(folder, nullptr, nullptr);
}

}  // namespace kova::acl
