/*
 * Non-Windows builds: ForThisPlatform hands out NoFolderAcl, OwnFolderProblem always returns a
 * fixed text naming no owner, and CurrentUserSid throws NotSupportedException, so no caller here
 * may need an account SID.
 */
#include "acl/folder_acls.h"
#include "acl/windows_folder_acl.h"
#include "base/errors.h"

namespace kova::acl {

// No folder permissions to narrow here.
std::unique_ptr<IFolderAcl> FolderAcls::ForThisPlatform(std::optional<std::string>) {
  return std::make_unique<NoFolderAcl>();
}

std::string FolderAcls::OwnFolderProblem(const std::filesystem::path&, std::optional<std::string>) {
  return "folder owners are read on Windows only";
}

std::string WindowsFolderAcl::CurrentUserSid() {
  throw NotSupportedException("account SIDs are Windows only");
}

}  // namespace kova::acl
