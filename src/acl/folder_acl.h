// Folder protection: a client folder is narrowed to the player's own Windows account so that no
// other account of the same PC can change the game's files, and it is checked again right before
// each game start.
//
//   FolderAclResult r = acl.ProtectAsync(folder, &manifest, shared, cancel);  // blocking
//   if (auto why = acl.Recheck(folder); !why.empty()) refuse the start with `why`
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"

namespace kova::updater {
class Manifest;
}

namespace kova::acl {

// Values are fixed.
enum class FolderProtection {
  Protected = 0,         // carries the narrowed DACL now (narrowed or created in this run)
  AlreadyProtected = 1,  // already carried it and nothing else needed fixing
  Unprotectable = 2,     // could not be protected; the game can still be played
  ForeignFolder = 3,     // belongs to another account of this PC; must not be used
  NotAClient = 4,        // folder permissions are not supported on this platform
};

class FolderAclResult {
 public:
  FolderAclResult(FolderProtection state, std::string message,
                  std::optional<std::string> owner = std::nullopt,
                  std::vector<std::string> notes = {})
      : state_(state),
        message_(std::move(message)),
        owner_(std::move(owner)),
        notes_(std::move(notes)) {}

  FolderProtection State() const noexcept { return state_; }
  // One English sentence for the log; the player sees a text chosen by the state.
  const std::string& Message() const noexcept { return message_; }
  // The other account's SID (upper case) of a foreign folder, when known.
  const std::optional<std::string>& Owner() const noexcept { return owner_; }
  // What could not simply be narrowed, in the order it arose.
  const std::vector<std::string>& Notes() const noexcept { return notes_; }

 private:
  FolderProtection state_;
  std::string message_;
  std::optional<std::string> owner_;
  std::vector<std::string> notes_;
};

class IFolderAcl {
 public:
  virtual ~IFolderAcl() = default;

  // Protects the client folder. Blocking: callers run it on a worker. `release` is the installed
  // release's manifest, null when none is known; `shared` says the caller knows the folder to be
  // a shared client folder. Path, access and I/O failures become results; a cancel throws
  // OperationCancelled.
  virtual FolderAclResult ProtectAsync(std::string_view folder, const updater::Manifest* release,
                                       bool shared, const CancelToken& cancel) = 0;

  // "" when the folder is still as its last protection in this process left it (or was never
  // protected and its owners are fine); otherwise one line naming the path and the first change.
  // Called by the game start while it holds the release's files.
  virtual std::string Recheck(std::string_view folder) = 0;
};

// For platforms without folder permissions.
class NoFolderAcl final : public IFolderAcl {
 public:
  FolderAclResult ProtectAsync(std::string_view folder, const updater::Manifest* release,
                               bool shared, const CancelToken& cancel) override {
    return ProtectAsync(folder, release, cancel);
  }
  FolderAclResult ProtectAsync(std::string_view, const updater::Manifest*, const CancelToken&) {
    return FolderAclResult(FolderProtection::NotAClient, "folder ACLs are Windows only");
  }
  std::string Recheck(std::string_view) override { return ""; }
};

}  // namespace kova::acl
