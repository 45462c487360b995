// The Windows security calls that run anywhere Windows' security API does, Wine included. Tree
// set, reset and the real access lists are proven on the model (windows_folder_acl_test.cpp).
#include "acl/security_calls_win.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "acl/windows_folder_acl.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/path_text.h"
#include "testkit/acl/security_model.h"
#include "testkit/platform/under_wine.h"
#include "testkit/updater/test_folder.h"

namespace kova::acl {
namespace {

TEST(Win32SecurityCalls, ReadsSddlTextsAsTheModelDoes) {
  const std::string user = WindowsFolderAcl::CurrentUserSid();
  const std::string texts[] = {
      FolderAcls::TargetSddl(user),
      "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200ad;;;BU)(A;OICIIO;FA;;;CO)"
      "(A;;0x1200a9;;;OW)",
  };
  for (const std::string& sddl : texts) {
    const Security system = Win32SecurityCalls::FromSddl(sddl);
    const testkit::SecurityModel::Dacl model = testkit::SecurityModel::ParseSddl(sddl);
    EXPECT_TRUE(system.dacl_present) << sddl;
    EXPECT_EQ(system.dacl_protected, model.is_protected) << sddl;
    ASSERT_TRUE(system.dacl.has_value()) << sddl;
    ASSERT_EQ(system.dacl->size(), model.aces.size()) << sddl;
    for (std::size_t i = 0; i < model.aces.size(); ++i) {
      const Ace& a = (*system.dacl)[i];
      const Ace& b = model.aces[i];
      EXPECT_EQ(a.type, b.type) << sddl << " #" << i;
      EXPECT_EQ(a.flags, b.flags) << sddl << " #" << i;
      EXPECT_EQ(a.sid, b.sid) << sddl << " #" << i;
      EXPECT_EQ(a.mask, b.mask) << sddl << " #" << i;
    }
  }
  // The target DACL is exactly what the root judgement wants.
  EXPECT_EQ(WindowsFolderAcl::RootProblem(Win32SecurityCalls::FromSddl(texts[0]), user), "");
}

TEST(Win32SecurityCalls, CurrentUserAndOwners) {
  const std::string user = WindowsFolderAcl::CurrentUserSid();
  EXPECT_TRUE(user.starts_with("S-1-5-")) << user;
  EXPECT_EQ(user.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);

  Win32SecurityCalls calls;
  updater::TestFolder folder;
  const std::string path = calls.FullPath(Utf8Of(folder.path()));
  EXPECT_TRUE(calls.Read(path).owner.starts_with("S-1-")) << path;
  try {
    calls.Read(path + "\\missing");
    ADD_FAILURE() << "a missing entry has no security";
  } catch (const Win32Exception& e) {
    EXPECT_EQ(e.Message(), "GetNamedSecurityInfoW " + path + "\\missing");
    EXPECT_EQ(e.NativeCode(), 2);
  }
  EXPECT_EQ(calls.LookupSid("S-1-5-18"), SidLookup::kMapped);
  EXPECT_EQ(calls.LookupSid("S-1-5-21-x"), SidLookup::kNotASid);
}

TEST(Win32SecurityCalls, FilesAndFolders) {
  Win32SecurityCalls calls;
  updater::TestFolder folder;
  const std::string path = calls.FullPath(Utf8Of(folder.path()));
  EXPECT_EQ(calls.AttributesOf(path + "\\missing"), std::nullopt);
  EXPECT_EQ(calls.CreateFolder(path + "\\made",
                               FolderAcls::TargetSddl(WindowsFolderAcl::CurrentUserSid())),
            0u);
  EXPECT_EQ(calls.CreateFolder(path + "\\made", "D:P(A;;FA;;;SY)"), 183u);
  EXPECT_TRUE(*calls.AttributesOf(path + "\\made") & kAttributeDirectory);
  calls.Append(path + "\\made\\log.txt", "one\n");
  const std::vector<DirEntry> entries = calls.List(path + "\\made");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "log.txt");

  std::uint32_t error = 0;
  const auto pin = calls.Pin(path + "\\made", &error);
  ASSERT_NE(pin, nullptr) << error;
  EXPECT_TRUE(*pin->Attributes().value & kAttributeDirectory);

  EXPECT_EQ(calls.MoveChild(path + "\\made\\log.txt", path + "\\moved.txt"), "");
  EXPECT_NE(calls.MoveChild(path + "\\moved.txt", path + "\\made"), "");  // never replaces
  EXPECT_EQ(calls.DeleteChild(path + "\\moved.txt"), "");
  EXPECT_EQ(calls.AttributesOf(path + "\\moved.txt"), std::nullopt);
}

// Entries deeper than MAX_PATH in a client folder are read, listed, created, opened and reset
// like any other: the calls take the long form of a long path, as the files seam does.
TEST(Win32SecurityCalls, EntriesBeyondMaxPath) {
  Win32SecurityCalls calls;
  updater::TestFolder folder;
  std::string deep = calls.FullPath(Utf8Of(folder.path()));
  while (deep.size() < 300) deep += "\\a-folder-name-of-some-length";
  files::CreateDirectories(PathFromUtf8(deep));
  const std::string inner = deep + "\\inner";
  EXPECT_EQ(calls.CreateFolder(inner, FolderAcls::TargetSddl(WindowsFolderAcl::CurrentUserSid())),
            0u);
  EXPECT_TRUE(*calls.AttributesOf(inner) & kAttributeDirectory);
  EXPECT_TRUE(calls.Read(inner).owner.starts_with("S-1-"));
  const std::vector<DirEntry> entries = calls.List(deep);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "inner");
  std::uint32_t error = 0;
  const auto pin = calls.Pin(inner, &error);
  ASSERT_NE(pin, nullptr) << error;
  EXPECT_EQ(calls.ResetToInherited(inner + "\\missing"), "error 2");
  // The reset proves the entry through its real path, which Wine cannot give for a path this
  // long (its buffer for the name is MAX_PATH long): there it is proven on a shorter one.
  const std::string proven = testkit::UnderWine() ? calls.FullPath(Utf8Of(folder.path())) : inner;
  const Answer<std::string> real = calls.Pin(proven, &error)->FinalPath();
  ASSERT_TRUE(real.value) << real.error;
  EXPECT_EQ(PlainFinalPath(*real.value), proven);
  EXPECT_EQ(calls.ResetToInherited(proven), "");
}

// The whole protection on the system's own calls. Where the drive keeps permissions the folder
// is created narrowed and then found so. Wine answers permission calls with success, keeps
// nothing and has no tree set: the protection still runs to its end, and what it finds then says
// that the folder could not be protected, the same each time; the start's recheck does not hold
// the client, and nothing is added to the folder.
TEST(WindowsFolderAclOnTheSystem, ProtectsOnlyWherePermissionsStay) {
  updater::TestFolder folder;
  auto calls = std::make_shared<Win32SecurityCalls>();
  WindowsFolderAcl acl(WindowsFolderAcl::CurrentUserSid(), calls);
  const std::string client = calls->FullPath(Utf8Of(folder.path())) + "\\Client";
  std::vector<std::string> messages;
  for (const FolderProtection wanted : {FolderProtection::Protected,
                                        FolderProtection::AlreadyProtected}) {
    const FolderAclResult result = acl.Protect(client, nullptr, false);
    messages.push_back(result.Message());
    if (testkit::UnderWine()) {
      EXPECT_EQ(result.State(), FolderProtection::Unprotectable);
      EXPECT_TRUE(
          result.Message().starts_with("the narrowed ACL could not be set on the client folder: "))
          << result.Message();
      EXPECT_NE(std::find(result.Notes().begin(), result.Notes().end(),
                          "TreeSetNamedSecurityInfoW returned 127"),
                result.Notes().end());
    } else {
      EXPECT_EQ(result.State(), wanted) << result.Message();
    }
    EXPECT_EQ(acl.Recheck(client), "");
    EXPECT_TRUE(calls->List(client).empty());
  }
  if (testkit::UnderWine()) {
    EXPECT_EQ(messages[0], messages[1]);  // told once
  }
}

}  // namespace
}  // namespace kova::acl
