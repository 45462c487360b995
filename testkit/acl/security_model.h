// An in-memory model of Windows file security for the folder-protection tests: files, folders
// and links with an owner, a DACL of explicit and inherited entries and a protected bit; SDDL
// texts as the system reads them; inheritance recomputed the way a DACL change propagates to
// children; and refusals (unreadable security, a DACL that cannot be set, a folder that cannot
// be listed, opened or moved) set per object. Folder protection runs on it on every platform.
//
//   SecurityModel model(kUser);
//   model.Folder("C:\\Games", "S-1-5-18");
//   model.Folder("C:\\Games\\Client").aces = SecurityModel::ParseSddl(...).aces;
//   WindowsFolderAcl acl(kUser, model.Shared());
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acl/security_calls.h"

namespace kova::testkit {

class SecurityModel final : public acl::SecurityCalls,
                            public std::enable_shared_from_this<SecurityModel> {
 public:
  struct Node {
    bool folder = true;
    bool reparse = false;  // a symbolic link or junction
    std::string owner;
    bool dacl_present = true;
    bool dacl_protected = false;
    std::vector<acl::Ace> aces;  // explicit ones, then inherited ones (flag 0x10)
    // Refusals: the security cannot be read (error 5), a DACL cannot be set (status 5), the
    // folder cannot be listed, opened, or deleted/renamed.
    bool readable = true;
    bool dacl_settable = true;
    bool listable = true;
    bool openable = true;
    bool movable = true;
    std::string final_path;  // what the handle's real path reads; "" for the node's own path
  };

  // A parsed SDDL text: its DACL entries and whether it is protected.
  struct Dacl {
    std::vector<acl::Ace> aces;
    bool is_protected = false;
  };
  static Dacl ParseSddl(std::string_view sddl);

  static std::shared_ptr<SecurityModel> Create(std::string process_user);

  // Building the world. Missing parents become folders owned by SYSTEM. A new object inherits
  // from its parent; the owner defaults to the process's user.
  Node& Folder(const std::string& path, std::string owner = "");
  Node& File(const std::string& path, std::string owner = "");
  Node& Link(const std::string& path);
  Node& At(const std::string& path);
  bool Has(const std::string& path) const;
  // Adds an explicit entry and propagates it to the children.
  void Grant(const std::string& path, std::string_view sid, std::uint32_t mask,
             std::uint8_t flags = acl::kObjectInherit | acl::kContainerInherit,
             std::uint8_t type = acl::kAccessAllowed);
  // Replaces the object's DACL with an SDDL's (protected or not) and propagates it.
  void SetSddl(const std::string& path, std::string_view sddl);
  // The relative paths under a folder, sorted (for what moved where).
  std::vector<std::string> Below(const std::string& folder) const;

  // Volume and account facts.
  bool remote_drive = false;
  bool persistent_acls = true;
  // False for a file system (or a compatibility layer) that reports persistent ACLs, answers
  // every permission call with success and keeps none: a folder is created with what it
  // inherits, whatever descriptor it was given.
  bool keeps_permissions = true;
  std::uint32_t volume_error = 0;  // GetVolumePathNameW fails with it
  std::set<std::string> unmapped_sids;
  int lookups = 0;
  bool would_share = false;
  bool would_share_throws = false;
  // Runs before a folder is created, so a test can make it appear meanwhile.
  std::function<void(const std::string& path)> before_create;
  // Runs for each object a tree set walks to, before it is set (a test may cancel there), and
  // before an entry is reset to inherit.
  std::function<void(const std::string& path)> on_tree_object;
  std::function<void(const std::string& path)> before_reset;
  // Every change made through the calls: "create <path>", "treeset <path>", "reset <path>",
  // "delete <path>", "move <from> -> <to>", "append <path>".
  std::vector<std::string> writes;
  std::map<std::string, std::string> contents;  // appended text by path

  // SecurityCalls.
  std::string FullPath(std::string_view path) override;
  acl::Answer<std::string> VolumePath(std::string_view path) override;
  std::uint32_t DriveType(std::string_view root) override;
  acl::Answer<std::uint32_t> VolumeFlags(std::string_view root) override;
  std::optional<std::uint32_t> AttributesOf(std::string_view path) override;
  std::vector<acl::DirEntry> List(std::string_view folder) override;
  acl::Security Read(std::string_view path) override;
  std::unique_ptr<acl::PinnedFolder> Pin(std::string_view folder, std::uint32_t* error) override;
  std::uint32_t CreateFolder(std::string_view path, std::string_view sddl) override;
  std::uint32_t TreeSet(std::string_view folder, std::string_view sddl,
                        const TreeError& on_error, const CancelToken& cancel) override;
  std::string ResetToInherited(std::string_view path) override;
  acl::SidLookup LookupSid(std::string_view sid) override;
  std::string DeleteChild(std::string_view path) override;
  std::string MoveChild(std::string_view from, std::string_view to) override;
  void CreateFolders(std::string_view path) override;
  void Append(std::string_view path, std::string_view ascii) override;
  bool MarkerPresent(std::string_view folder) override;
  bool WouldShare(std::string_view folder, bool release_known) override;

 private:
  struct Entry {
    std::string path;  // as created
    Node node;
  };
  explicit SecurityModel(std::string process_user) : user_(std::move(process_user)) {}

  static std::string Key(std::string_view path);
  static std::string Parent(const std::string& path);
  Entry* Find(std::string_view path);
  const Entry* Find(std::string_view path) const;
  Node& Add(const std::string& path, Node node);
  std::vector<Entry*> Children(const std::string& path);
  acl::Security SecurityOf(const Node& node) const;
  // Recomputes the inherited entries of the object's children, down the tree (not into links).
  void Propagate(const std::string& path);
  void Inherit(const Node& parent, Node& child) const;

  std::string user_;
  std::map<std::string, Entry> entries_;  // by upper-cased path
};

}  // namespace kova::testkit
