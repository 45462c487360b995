#include "acl/folder_acls.h"
#include "acl/windows_folder_acl.h"
#include "base/errors.h"

namespace kova::acl {

// No folder permissions to narrow here.
std::unique_ptr<IFolderAcl> FolderAcls::ForThisPlatform() {
  return std::make_unique<NoFolderAcl>();
}

std::string WindowsFolderAcl::CurrentUserSid() {
  throw NotSupportedException("account SIDs are Windows only");
}

}  // namespace kova::acl
