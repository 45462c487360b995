/*
 * Backs the folder-protection tests with an in-memory tree of security objects held in entries_.
 * Entries are keyed by an upper-cased, backslash-separated path, so lookups ignore case and
 * separator style. The builder calls (Folder, File, Link, Grant, SetSddl) and the SecurityCalls
 * overrides all pass through Add, Inherit and Propagate, so a DACL change on one object rebuilds
 * the inherited entries of every descendant except those under files and links. The overrides
 * check each node's refusal flags, run the test hooks at fixed points and log each change in
 * writes. Create must be used to build a model, because Pin calls shared_from_this.
 */
#include "testkit/acl/security_model.h"

#include <algorithm>

#include "base/errors.h"

namespace kova::testkit {
namespace {

using acl::Ace;

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Known aliases map to fixed SIDs. Any other text is taken as a SID and upper-cased, so it
// compares equal to the upper-cased SIDs stored elsewhere in the model.
std::string SidOf(std::string_view alias) {
  static const std::map<std::string, std::string, std::less<>> aliases = {
      {"SY", "S-1-5-18"}, {"BA", "S-1-5-32-544"}, {"BU", "S-1-5-32-545"}, {"CO", "S-1-3-0"},
      {"OW", "S-1-3-4"},  {"AU", "S-1-5-11"},     {"WD", "S-1-1-0"}};
  if (const auto it = aliases.find(alias); it != aliases.end()) return it->second;
  return Upper(alias);
}

// Accepts three named rights or a hex mask with a 0x prefix. Any other text throws, and std::stoul
// throws on a 0x prefix with no hex digits after it.
std::uint32_t RightsOf(std::string_view rights) {
  if (rights == "FA") return 0x1F01FF;
  if (rights == "FR") return 0x120089;
  if (rights == "GA") return 0x10000000;
  if (rights.starts_with("0x"))
    return static_cast<std::uint32_t>(std::stoul(std::string(rights), nullptr, 16));
  throw std::invalid_argument("unknown rights " + std::string(rights));
}

}  // namespace

// Handles only the DACL part. Each character between "D:" and the first '(' is a flag, and a 'P'
// among them marks the DACL protected, so "D:PAI(...)" is protected. Parsing stops at the first
// character after an entry that is not '('.
SecurityModel::Dacl SecurityModel::ParseSddl(std::string_view sddl) {
  Dacl dacl;
  if (!sddl.starts_with("D:")) throw std::invalid_argument("no DACL in " + std::string(sddl));
  std::size_t at = 2;
  while (at < sddl.size() && sddl[at] != '(') {
    if (sddl[at] == 'P') dacl.is_protected = true;
    ++at;
  }
  while (at < sddl.size() && sddl[at] == '(') {
    const std::size_t end = sddl.find(')', at);
    std::vector<std::string> parts;
    std::string part;
    // Splits the text between the parentheses on ';'. For "A;OICI;FA;;;BA" this gives six fields,
    // of which only 0 (type), 1 (flags), 2 (rights) and 5 (SID) are read. An entry with fewer than
    // six fields makes parts.at throw std::out_of_range.
    for (char c : sddl.substr(at + 1, end - at - 1)) {
      if (c == ';') {
        parts.push_back(part);
        part.clear();
      } else {
        part += c;
      }
    }
    parts.push_back(part);
    Ace ace;
    // Only "A" gives an allowed entry; every other type text is read as denied.
    ace.type = parts.at(0) == "A" ? acl::kAccessAllowed : acl::kAccessDenied;
    // Reads the flag text two characters at a time, so "OICI" sets both inherit flags. Unknown
    // pairs are ignored.
    for (std::size_t f = 0; f + 1 < parts.at(1).size() + 1; f += 2) {
      const std::string flag = parts[1].substr(f, 2);
      if (flag == "OI") ace.flags |= acl::kObjectInherit;
      if (flag == "CI") ace.flags |= acl::kContainerInherit;
      if (flag == "IO") ace.flags |= acl::kInheritOnly;
      if (flag == "ID") ace.flags |= acl::kInherited;
    }
    ace.mask = RightsOf(parts.at(2));
    ace.sid = SidOf(parts.at(5));
    dacl.aces.push_back(ace);
    at = end + 1;
  }
  return dacl;
}

std::shared_ptr<SecurityModel> SecurityModel::Create(std::string process_user) {
  return std::shared_ptr<SecurityModel>(new SecurityModel(Upper(process_user)));
}

// "c:/games/" becomes "C:\GAMES". Trailing separators are trimmed only while the key is longer
// than 3 characters, so a root such as "C:\" keeps its separator.
std::string SecurityModel::Key(std::string_view path) {
  std::string key = Upper(path);
  std::replace(key.begin(), key.end(), '/', '\\');
  while (key.size() > 3 && key.back() == '\\') key.pop_back();
  return key;
}

// "C:\Games\Client" gives "C:\Games", "C:\Games" gives "C:\", and a root or a path with no
// separator gives "", which callers read as having no parent.
std::string SecurityModel::Parent(const std::string& path) {
  const std::string key = Key(path);
  const std::size_t cut = key.find_last_of('\\');
  if (cut == std::string::npos || key.size() <= 3) return "";
  return path.substr(0, cut == 2 ? 3 : cut);  // "C:\" keeps its separator
}

SecurityModel::Entry* SecurityModel::Find(std::string_view path) {
  const auto it = entries_.find(Key(path));
  return it == entries_.end() ? nullptr : &it->second;
}

const SecurityModel::Entry* SecurityModel::Find(std::string_view path) const {
  const auto it = entries_.find(Key(path));
  return it == entries_.end() ? nullptr : &it->second;
}

// Drops every inherited entry first so that a recompute never duplicates them. The child's
// explicit entries are kept, and a protected child ends up with only those.
void SecurityModel::Inherit(const Node& parent, Node& child) const {
  std::erase_if(child.aces, [](const Ace& ace) { return (ace.flags & acl::kInherited) != 0; });
  if (child.dacl_protected) return;
  for (const Ace& ace : parent.aces) {
    // A file takes entries marked object-inherit, and a folder takes those marked
    // container-inherit. A parent entry with neither flag is never passed down.
    const std::uint8_t wanted = child.folder ? acl::kContainerInherit : acl::kObjectInherit;
    if ((ace.flags & (acl::kObjectInherit | acl::kContainerInherit)) == 0) continue;
    Ace inherited = ace;
    if (ace.flags & wanted) {
      // An effective copy; a folder also passes it on. The creator owner becomes the owner.
      inherited.flags = static_cast<std::uint8_t>(
          (child.folder ? ace.flags & (acl::kObjectInherit | acl::kContainerInherit) : 0) |
          acl::kInherited);
      // For this SID, the child gets an effective copy naming its own owner. A file stops there,
      // while a folder also keeps the original as inherit-only so that its own children can
      // resolve it.
      if (inherited.sid == "S-1-3-0") {
        Ace effective = inherited;
        effective.sid = child.owner;
        effective.flags = acl::kInherited;
        child.aces.push_back(effective);
        if (!child.folder) continue;
        inherited.flags |= acl::kInheritOnly;
      }
      child.aces.push_back(inherited);
    } else if (child.folder) {
      // Object inherit only: a folder just passes it on to its files.
      inherited.flags = static_cast<std::uint8_t>(ace.flags | acl::kInheritOnly | acl::kInherited);
      child.aces.push_back(inherited);
    }
  }
}

// Scans the whole map and keeps the keys that have exactly one more path component after the
// prefix. Deeper descendants are left out.
std::vector<SecurityModel::Entry*> SecurityModel::Children(const std::string& path) {
  std::vector<Entry*> children;
  std::string prefix = Key(path);
  if (prefix.back() != '\\') prefix += '\\';
  for (auto& [key, entry] : entries_) {
    if (key.size() > prefix.size() && key.starts_with(prefix) &&
        key.find('\\', prefix.size()) == std::string::npos) {
      children.push_back(&entry);
    }
  }
  return children;
}

// Stops at files and links, and recurses depth-first so that each child is recomputed before its
// own children read it.
void SecurityModel::Propagate(const std::string& path) {
  Entry* entry = Find(path);
  if (!entry || !entry->node.folder || entry->node.reparse) return;
  for (Entry* child : Children(entry->path)) {
    Inherit(entry->node, child->node);
    Propagate(child->path);
  }
}

// Missing ancestors are created first: Folder calls back into Add, so a whole chain of
// SYSTEM-owned folders appears top-down. The node inherits before it is stored. An existing entry
// under the same key is replaced entirely, including its explicit entries. The returned reference
// points into a std::map, so it stays valid until that entry is erased.
SecurityModel::Node& SecurityModel::Add(const std::string& path, Node node) {
  const std::string parent = Parent(path);
  if (!parent.empty() && !Find(parent)) Folder(parent, "S-1-5-18");
  if (node.owner.empty()) node.owner = user_;
  node.owner = Upper(node.owner);
  if (const Entry* up = parent.empty() ? nullptr : Find(parent)) Inherit(up->node, node);
  Entry& entry = entries_[Key(path)];
  entry = Entry{path, std::move(node)};
  return entry.node;
}

SecurityModel::Node& SecurityModel::Folder(const std::string& path, std::string owner) {
  Node node;
  node.owner = std::move(owner);
  return Add(path, std::move(node));
}

SecurityModel::Node& SecurityModel::File(const std::string& path, std::string owner) {
  Node node;
  node.folder = false;
  node.owner = std::move(owner);
  return Add(path, std::move(node));
}

SecurityModel::Node& SecurityModel::Link(const std::string& path) {
  Node node;
  node.reparse = true;
  return Add(path, std::move(node));
}

SecurityModel::Node& SecurityModel::At(const std::string& path) {
  Entry* entry = Find(path);
  if (!entry) throw std::out_of_range("no " + path + " in the model");
  return entry->node;
}

bool SecurityModel::Has(const std::string& path) const { return Find(path) != nullptr; }

void SecurityModel::Grant(const std::string& path, std::string_view sid, std::uint32_t mask,
                          std::uint8_t flags, std::uint8_t type) {
  Node& node = At(path);
  // Inserts at the front so that explicit entries stay ahead of inherited ones, as Node::aces
  // expects.
  node.aces.insert(node.aces.begin(), Ace{type, flags, true, Upper(sid), mask});
  Propagate(path);
}

void SecurityModel::SetSddl(const std::string& path, std::string_view sddl) {
  Node& node = At(path);
  // Entries marked inherited in the SDDL are erased by the Inherit call below and rebuilt from the
  // parent. They survive only on an object that has no parent entry.
  Dacl dacl = ParseSddl(sddl);
  node.aces = std::move(dacl.aces);
  node.dacl_protected = dacl.is_protected;
  const std::string parent = Parent(path);
  if (const Entry* up = parent.empty() ? nullptr : Find(parent)) Inherit(up->node, node);
  Propagate(path);
}

std::vector<std::string> SecurityModel::Below(const std::string& folder) const {
  std::vector<std::string> out;
  // Lists every descendant, not only direct children, relative to the folder. The text is cut from
  // each as-created path, whose length matches its key because upper-casing and separator swaps
  // keep the length.
  const std::string prefix = Key(folder) + "\\";
  for (const auto& [key, entry] : entries_) {
    if (key.starts_with(prefix)) out.push_back(entry.path.substr(prefix.size()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

acl::Security SecurityModel::SecurityOf(const Node& node) const {
  acl::Security security;
  security.owner = node.owner;
  security.dacl_present = node.dacl_present;
  security.dacl_protected = node.dacl_protected;
  // An object with no DACL reports an empty entry list, whatever aces it still holds.
  if (node.dacl_present) security.dacl = node.aces;
  return security;
}

// ---- The calls ------------------------------------------------------------------------------

std::string SecurityModel::FullPath(std::string_view path) {
  // Only swaps separators; a relative path stays relative.
  if (path.empty()) throw ArgumentException("The path is empty.");
  std::string full(path);
  std::replace(full.begin(), full.end(), '/', '\\');
  return full;
}

acl::Answer<std::string> SecurityModel::VolumePath(std::string_view path) {
  if (volume_error != 0) return {std::nullopt, volume_error};
  // Takes the first three characters, so "C:\Games\Client" gives "C:\".
  return {std::string(path.substr(0, 3)), 0};
}

std::uint32_t SecurityModel::DriveType(std::string_view) { return remote_drive ? 4 : 3; }

acl::Answer<std::uint32_t> SecurityModel::VolumeFlags(std::string_view) {
  return {persistent_acls ? 0x8u : 0u, 0};
}

std::optional<std::uint32_t> SecurityModel::AttributesOf(std::string_view path) {
  const Entry* entry = Find(path);
  if (!entry) return std::nullopt;
  return (entry->node.folder ? acl::kAttributeDirectory : 0x20u) |
         (entry->node.reparse ? acl::kAttributeReparsePoint : 0u);
}

std::vector<acl::DirEntry> SecurityModel::List(std::string_view folder) {
  Entry* entry = Find(folder);
  if (!entry) throw DirectoryNotFoundException(std::string(folder) + " does not exist");
  if (!entry->node.listable) {
    throw UnauthorizedAccessException("Access to " + std::string(folder) + " is denied");
  }
  std::vector<acl::DirEntry> out;
  for (Entry* child : Children(entry->path)) {
    // The listed name is the last component of each child's path as created. The attributes lookup
    // cannot be empty here, because Children returns only stored entries.
    out.push_back(acl::DirEntry{child->path.substr(child->path.find_last_of('\\') + 1),
                                *AttributesOf(child->path)});
  }
  return out;
}

acl::Security SecurityModel::Read(std::string_view path) {
  const Entry* entry = Find(path);
  if (!entry) throw Win32Exception("GetNamedSecurityInfoW " + std::string(path), 2);
  // Code 2 is returned for a missing object and code 5 for a refused read.
  if (!entry->node.readable) throw Win32Exception("GetNamedSecurityInfoW " + std::string(path), 5);
  return SecurityOf(entry->node);
}

namespace {

class ModelPin final : public acl::PinnedFolder {
 public:
  // Holds a shared pointer to the model, so the model outlives every pinned folder.
  ModelPin(std::shared_ptr<SecurityModel> model, std::string path)
      : model_(std::move(model)), path_(std::move(path)) {}
  acl::Security ReadSecurity() override {
    try {
      return model_->Read(path_);
    } catch (const Win32Exception& e) {
      // Keeps the native code and renames only the call in the message.
      throw Win32Exception("GetSecurityInfo " + path_, e.NativeCode());
    }
  }
  acl::Answer<std::uint32_t> Attributes() override { return {model_->AttributesOf(path_), 0}; }
  acl::Answer<std::string> FinalPath() override {
    // At throws std::out_of_range if the pinned path has been deleted or moved since it was
    // pinned.
    const std::string& real = model_->At(path_).final_path;
    return {"\\\\?\\" + (real.empty() ? path_ : real), 0};
  }

 private:
  std::shared_ptr<SecurityModel> model_;
  std::string path_;
};

}  // namespace

std::unique_ptr<acl::PinnedFolder> SecurityModel::Pin(std::string_view folder,
                                                      std::uint32_t* error) {
  const Entry* entry = Find(folder);
  if (!entry || !entry->node.openable) {
    *error = entry ? 5 : 2;
    return nullptr;
  }
  // shared_from_this works only on a model owned by a shared_ptr, which Create guarantees.
  return std::make_unique<ModelPin>(shared_from_this(), entry->path);
}

std::uint32_t SecurityModel::CreateFolder(std::string_view path_text, std::string_view sddl) {
  const std::string path(path_text);
  const Dacl dacl = ParseSddl(sddl);  // a bad text fails before anything is created
  // The hook runs before the existence check, so a test that creates the path here gets 183 back.
  if (before_create) before_create(path);
  if (Has(path)) return 183;
  const std::string parent = Parent(path);
  if (!parent.empty() && !Has(parent)) return 3;
  Node node;
  node.owner = user_;
  // When permissions are not kept, the given descriptor is dropped and the folder holds only what
  // it inherits.
  if (keeps_permissions) {
    node.aces = dacl.aces;
    node.dacl_protected = dacl.is_protected;
  }
  Add(path, std::move(node));  // inherits from its parent
  writes.push_back("create " + path);
  return 0;
}

std::uint32_t SecurityModel::TreeSet(std::string_view folder, std::string_view sddl,
                                     const TreeError& on_error, const CancelToken& cancel) {
  Entry* root = Find(folder);
  if (!root) return 2;
  // The write is logged before the keeps_permissions check, so a volume that keeps nothing still
  // records the call while changing nothing. The root is marked protected whatever the SDDL says.
  if (!root->node.dacl_settable) return 5;
  writes.push_back("treeset " + root->path);
  if (!keeps_permissions) return 0;
  const Dacl dacl = ParseSddl(sddl);
  root->node.aces = dacl.aces;
  root->node.dacl_protected = true;
  // Children keep their explicit entries and protection; their inherited ones follow the new
  // DACL. Links are not entered. As in the system's walk, the progress function hears every
  // object and can stop the walk there.
  bool cancelled = false;
  // Each child first hears the hook; the walk then checks for cancellation before setting
  // anything, so the object that heard the hook last stays unchanged. A child whose DACL cannot be
  // set is reported with code 5 and skipped together with its whole subtree.
  std::function<void(Entry&)> walk = [&](Entry& parent) {
    if (!parent.node.folder || parent.node.reparse) return;
    for (Entry* child : Children(parent.path)) {
      if (cancelled) return;
      if (on_tree_object) on_tree_object(child->path);
      if ((cancelled = cancel.IsCancelled())) return;
      if (!child->node.dacl_settable) {
        on_error(child->path, 5);
        continue;
      }
      Inherit(parent.node, child->node);
      walk(*child);
    }
  };
  walk(*root);
  return cancelled ? 1223 : 0;  // ERROR_CANCELLED
}

std::string SecurityModel::ResetToInherited(std::string_view path) {
  // The hook runs before any check, so a test can swap the object for a link or another path here.
  if (before_reset) before_reset(std::string(path));
  Entry* entry = Find(path);
  if (!entry) return "error 2";
  if (entry->node.reparse) return "it is a link now";
  // Paths are compared by key, so differences in case or separators alone do not count as a
  // different object.
  if (!entry->node.final_path.empty() && Key(entry->node.final_path) != Key(path)) {
    return "it is really " + entry->node.final_path + " now";
  }
  if (!entry->node.dacl_settable) return "error 5";
  writes.push_back("reset " + entry->path);
  if (!keeps_permissions) return "";
  // Clearing all entries removes the explicit ones too, leaving only what the parent passes down.
  entry->node.aces.clear();
  entry->node.dacl_present = true;
  entry->node.dacl_protected = false;
  if (const Entry* up = Find(Parent(entry->path))) Inherit(up->node, entry->node);
  Propagate(entry->path);
  return "";
}

acl::SidLookup SecurityModel::LookupSid(std::string_view sid) {
  // Every call is counted, including text that is not a SID.
  ++lookups;
  if (!sid.starts_with("S-1-") || sid.find_first_not_of("S0123456789-") != std::string::npos) {
    return acl::SidLookup::kNotASid;
  }
  // The lookup uses the upper-cased SID, so unmapped_sids matches only entries stored in upper
  // case.
  return unmapped_sids.count(Upper(sid)) ? acl::SidLookup::kUnmapped : acl::SidLookup::kMapped;
}

std::string SecurityModel::DeleteChild(std::string_view path) {
  Entry* entry = Find(path);
  if (!entry) return "The system cannot find the file specified.";
  if (!entry->node.movable) return "Access is denied.";
  writes.push_back("delete " + entry->path);
  const std::string prefix = Key(path) + "\\";
  // Removes the object and its whole subtree. Only the object's own movable flag is checked.
  std::erase_if(entries_, [&](const auto& item) {
    return item.first == Key(path) || item.first.starts_with(prefix);
  });
  return "";
}

std::string SecurityModel::MoveChild(std::string_view from, std::string_view to) {
  Entry* entry = Find(from);
  if (!entry) return "The system cannot find the file specified.";
  if (!entry->node.movable) return "Access is denied.";
  if (Has(std::string(to))) return "Cannot create a file when that file already exists.";
  if (!Has(Parent(std::string(to)))) return "The system cannot find the path specified.";
  writes.push_back("move " + entry->path + " -> " + std::string(to));
  const std::string old_key = Key(from);
  const std::string old_path = entry->path;
  std::map<std::string, Entry> moved;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->first == old_key || it->first.starts_with(old_key + "\\")) {
      Entry e = std::move(it->second);
      // Replaces the old prefix of each as-created path, so moving "C:\A" to "C:\B" turns "C:\A\x"
      // into "C:\B\x".
      e.path = std::string(to) + e.path.substr(old_path.size());
      moved[Key(e.path)] = std::move(e);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  entries_.merge(moved);
  return "";
}

void SecurityModel::CreateFolders(std::string_view path) {
  if (const Entry* entry = Find(path)) {
    if (!entry->node.folder) throw IOException(std::string(path) + " is a file");
    return;
  }
  const std::string parent = Parent(std::string(path));
  // Creates from the top down, so each new folder inherits from a parent that already exists. An
  // existing file anywhere on the way throws.
  if (!parent.empty()) CreateFolders(parent);
  Folder(std::string(path));
}

void SecurityModel::Append(std::string_view path, std::string_view ascii) {
  // A new file inherits from its parent and is owned by the process's user. Text is stored by key,
  // so paths differing only in case or separators append to the same entry.
  if (!Has(std::string(path))) File(std::string(path));
  writes.push_back("append " + std::string(path));
  contents[Key(path)] += ascii;
}

bool SecurityModel::MarkerPresent(std::string_view folder) {
  return Has(std::string(folder) + "\\.kova-shared");
}

// Both arguments are ignored; the answer comes only from the two test flags.
bool SecurityModel::WouldShare(std::string_view, bool) {
  if (would_share_throws) throw UnauthorizedAccessException("Access is denied");
  return would_share;
}

}  // namespace kova::testkit
