/*
 * Checks that the non-Windows protection, reached through the interface, reports NotAClient with
 * its fixed message, no owner and no notes, and that its recheck never refuses a game start.
 */
#include "acl/folder_acl.h"

#include <gtest/gtest.h>

namespace kova::acl {
namespace {

TEST(NoFolderAcl, SaysNotAClientAndNeverRefusesAStart) {
  NoFolderAcl acl;
  IFolderAcl& as_interface = acl;
  // The four-argument call goes through the override, which drops `shared` and forwards to the
  // three-argument overload; the empty braces make the CancelToken.
  FolderAclResult result = as_interface.ProtectAsync("C:\\Games\\Client", nullptr, true, {});
  EXPECT_EQ(result.State(), FolderProtection::NotAClient);
  EXPECT_EQ(result.Message(), "folder ACLs are Windows only");
  EXPECT_FALSE(result.Owner().has_value());
  EXPECT_TRUE(result.Notes().empty());
  EXPECT_EQ(as_interface.Recheck("C:\\Games\\Client"), "");
}

}  // namespace
}  // namespace kova::acl
