// The Windows folder protection: narrows a client folder's DACL to the player's account, refuses
// a folder of another account, moves aside what another account still owns, and checks again
// before each game start. The logic runs over SecurityCalls, so it is the same against the
// system and against the model of Windows security the tests use.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acl/folder_acl.h"
#include "acl/folder_acls.h"
#include "acl/security_calls.h"
#include "base/clock.h"

namespace kova::acl {

class WindowsFolderAcl final : public IFolderAcl {
 public:
  // What the last protection of a folder left, for the recheck.
  struct Outcome {
    FolderProtection state = FolderProtection::Unprotectable;
    bool ours = false;        // the folder was found to be this account's
    bool left_as_is = false;  // left unprotected because of its place: drive, link or pin
    bool shared = false;      // treated as a shared client folder
  };

  // One finding of an inspection.
  struct Item {
    std::string full_path;
    std::string path;  // relative, '/' separated; "." for the client folder
    std::string problem;
    bool root = false;
    bool folder = false;
    bool player = false;
    bool foreign_owner = false;
    bool branch = false;
  };

  // Which SIDs map to no account; entries are never removed.
  class UnmappedCache {
   public:
    std::optional<bool> Find(std::string_view sid);
    void Store(std::string_view sid, bool unmapped);

   private:
    std::mutex mutex_;
    std::map<std::string, bool, std::less<>> answers_;  // keys ASCII upper-cased
  };
  static UnmappedCache& ProcessCache();

  // `exe_path` is the launcher's own executable, "" when unknown.
  WindowsFolderAcl(std::string user_sid, std::shared_ptr<SecurityCalls> calls,
                   std::string exe_path = "", const Clock& clock = RealClock::Instance(),
                   UnmappedCache& cache = ProcessCache());

  // The SID of the account the process runs as, upper case (Windows only).
  static std::string CurrentUserSid();

  const std::string& UserSid() const noexcept { return user_sid_; }

  FolderAclResult ProtectAsync(std::string_view folder, const updater::Manifest* release,
                               bool shared, const CancelToken& cancel) override;
  FolderAclResult Protect(std::string_view folder, const updater::Manifest* release, bool shared,
                          const CancelToken& cancel = {});
  std::string Recheck(std::string_view folder) override;
  // "" when the folder is a game folder of this account's own.
  std::string OwnFolderProblem(std::string_view folder);

  // Judgements of a DACL: exactly the narrowed one; nobody else may write.
  static std::string RootProblem(const Security& security, std::string_view user_sid);
  static std::string ChildProblem(const Security& security, std::string_view user_sid);
  static std::string AceText(std::string_view sid, std::uint32_t mask);

  std::vector<Item> Inspect(const std::string& folder, bool shared);
  bool IsUnmapped(std::string_view sid);

  // Folder path helpers (Windows path texts).
  static std::string TrimSeparators(std::string_view path);
  static std::string PathRoot(std::string_view path);
  static std::string Combine(std::string_view folder, std::string_view rel);
  static std::vector<std::string> KeyDirs(std::string_view folder);

 private:
  struct Run;

  std::string Normalise(std::string_view folder);
  FolderAclResult ProtectCore(const std::string& folder, const updater::Manifest* release,
                              Outcome& outcome, bool shared, const CancelToken& cancel);
  FolderAclResult Narrow(Run& run);
  std::string VolumeProblem(const std::string& path);
  std::vector<std::string> Chain(const std::string& path);
  std::string ParentsProblem(const std::vector<std::string>& folders, const std::string& root);
  std::string CreateProtected(Run& run, std::vector<std::string>& created);
  std::string PinProblem(PinnedFolder& pin, const std::string& path);
  std::string ForeignProblem(const std::string& folder, std::vector<std::string>* notes,
                             std::optional<std::string>* owner);
  FolderAclResult Settle(Run& run, const std::vector<Item>& items);
  std::string MoveToQuarantine(const std::string& folder, std::vector<Item> items,
                               std::vector<std::string>& notes);
  std::string QuarantineRunDir(const std::string& folder);

  std::string user_sid_;
  std::shared_ptr<SecurityCalls> calls_;
  std::string exe_path_;
  const Clock& clock_;
  UnmappedCache& cache_;
  IsUnmappedFn is_unmapped_;

  std::mutex outcomes_mutex_;
  std::map<std::string, Outcome, std::less<>> outcomes_;  // keys ASCII upper-cased
};

}  // namespace kova::acl
