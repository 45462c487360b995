// The Windows folder protection's decisions, run on the model of Windows security.
#include "acl/windows_folder_acl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/errors.h"
#include "testkit/acl/account_sids.h"
#include "testkit/acl/security_model.h"
#include "testkit/release/release_builder.h"
#include "updater/documents/manifest.h"

namespace kova::acl {
namespace {

using testkit::SecurityModel;

constexpr std::string_view kEveryone = "S-1-1-0";
const std::string kClient = "C:\\Games\\Client";
// What a fresh folder under C:\ usually inherits: users may add folders and own what they add.
constexpr std::string_view kDriveSddl =
    "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;CIIO;0x1301bf;;;AU)"
    "(A;;0x4;;;AU)(A;OICIIO;FA;;;CO)";

updater::Manifest Release(std::vector<testkit::FileSpec> files) {
  testkit::ManifestSpec wanted;
  wanted.files = std::move(files);
  return updater::KovaManifest::Parse(testkit::BuildRelease(wanted).manifest);
}

class WindowsFolderAclTest : public ::testing::Test {
 protected:
  WindowsFolderAclTest() {
    model_->Folder("C:\\", "S-1-5-18");
    model_->SetSddl("C:\\", kDriveSddl);
    model_->Folder("C:\\Games");
    model_->SetSddl("C:\\Games",
                    "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
                    "(A;OICI;FA;;;" +
                        std::string(kUser) + ")");
    model_->unmapped_sids.insert(std::string(kGone));
  }

  // A client folder as a player's own copy leaves it: inheriting, with the game's folders.
  void PlainClient() {
    model_->Folder(kClient);
    model_->Folder(kClient + "\\system");
    model_->File(kClient + "\\system\\l2.exe");
    model_->Folder(kClient + "\\maps");
    model_->Grant(kClient, "S-1-5-11", 0x1301BF);  // authenticated users may change it
  }

  FolderAclResult Protect(const updater::Manifest* release = nullptr, bool shared = false) {
    return acl_.Protect(kClient, release, shared);
  }

  std::string RootProblemOf(const std::string& path) {
    return WindowsFolderAcl::RootProblem(model_->Read(path), kUser);
  }

  std::shared_ptr<SecurityModel> model_ = SecurityModel::Create(std::string(kUser));
  ManualClock clock_{FromUnixMillis(1'781'000'000'000)};  // 2026-06-09T10:13:20Z
  WindowsFolderAcl::UnmappedCache cache_;
  WindowsFolderAcl acl_{std::string(kUser), model_, "", clock_, cache_};
};

TEST_F(WindowsFolderAclTest, CreatesMissingFoldersProtected) {
  model_->DeleteChild("C:\\Games");
  const FolderAclResult result = Protect();
  EXPECT_EQ(result.State(), FolderProtection::Protected);
  EXPECT_EQ(result.Message(), "created with the narrowed ACL");
  EXPECT_EQ(RootProblemOf(kClient), "");
  // The folder above may take other users' folders, but none may rename what others added.
  EXPECT_EQ(model_->Read("C:\\Games").Entries().size(), 5u);
  EXPECT_EQ(WindowsFolderAcl::ChildProblem(model_->Read("C:\\Games"), kUser),
            "S-1-5-32-545 may write, delete or change it");
  EXPECT_EQ(acl_.Recheck(kClient + "\\"), "");
}

TEST_F(WindowsFolderAclTest, NarrowsAnInheritingFolderThenFindsItNarrowed) {
  PlainClient();
  model_->File(kClient + "\\readme.txt");
  model_->Grant(kClient + "\\readme.txt", kEveryone, 0x2, 0);  // an explicit entry on a file

  FolderAclResult result = Protect();
  EXPECT_EQ(result.State(), FolderProtection::Protected) << result.Message();
  EXPECT_EQ(result.Message(), "narrowed");
  EXPECT_TRUE(result.Notes().empty());
  EXPECT_EQ(RootProblemOf(kClient), "");
  EXPECT_EQ(WindowsFolderAcl::ChildProblem(model_->Read(kClient + "\\readme.txt"), kUser), "");

  result = Protect();
  EXPECT_EQ(result.State(), FolderProtection::AlreadyProtected);
  EXPECT_EQ(result.Message(), "already narrowed");
  EXPECT_EQ(acl_.Recheck(kClient), "");

  // A change after the protection refuses the start.
  model_->Grant(kClient + "\\system", kEveryone, 0x2);
  EXPECT_EQ(acl_.Recheck(kClient), kClient + "\\system: S-1-1-0 may write, delete or change it");
}

// Closing the launcher during a narrowing stops the tree set at the next object it walks to and
// the resets at the next entry; the run ends cancelled.
TEST_F(WindowsFolderAclTest, ACancelStopsTheTreeSetAndTheResets) {
  PlainClient();
  for (const char* name : {"maps\\a", "maps\\b", "maps\\c"}) {
    model_->Folder(kClient + "\\" + name);
    model_->Grant(kClient + "\\" + name, kEveryone, 0x2);  // kept through the tree set
  }
  auto resets = [&] {
    return std::count_if(model_->writes.begin(), model_->writes.end(),
                         [](const std::string& w) { return w.starts_with("reset "); });
  };
  {
    CancelSource closing;
    std::vector<std::string> walked;
    model_->on_tree_object = [&](const std::string& path) {
      walked.push_back(path);
      if (walked.size() == 2) closing.Cancel();
    };
    EXPECT_THROW(acl_.Protect(kClient, nullptr, false, closing.Token()), OperationCancelled);
    EXPECT_EQ(walked.size(), 2u);
    EXPECT_EQ(resets(), 0);
  }
  model_->on_tree_object = nullptr;
  {
    CancelSource closing;
    model_->before_reset = [&](const std::string&) { closing.Cancel(); };
    EXPECT_THROW(acl_.Protect(kClient, nullptr, false, closing.Token()), OperationCancelled);
    EXPECT_EQ(resets(), 1);  // the one under way; the other two are never started
  }
  model_->before_reset = nullptr;
  EXPECT_EQ(Protect().State(), FolderProtection::Protected);
  EXPECT_EQ(resets(), 1 + 2);
}

// An entry swapped for a link (or reached through one) between the inspection and its reset is
// not reset: the reset goes through a handle on the entry itself, which must still be the entry
// at that path.
TEST_F(WindowsFolderAclTest, AnEntrySwappedBeforeItsResetIsLeft) {
  PlainClient();
  const std::string maps = kClient + "\\maps";
  for (const char* name : {"\\swapped", "\\moved"}) {
    model_->Folder(maps + name);
    model_->Grant(maps + name, kEveryone, 0x2);
  }
  model_->before_reset = [&](const std::string& path) {
    if (path == maps + "\\swapped") {
      model_->DeleteChild(path);
      model_->Link(path);
    } else if (path == maps + "\\moved") {
      model_->At(path).final_path = "D:\\Elsewhere";
    }
  };
  const FolderAclResult result = Protect();
  // The folder that is still this account's, and still writable by others, fails the run.
  EXPECT_EQ(result.Message(),
            "the narrowed ACL could not be set on maps/moved: S-1-1-0 may write, delete or change "
            "it");
  EXPECT_THAT(result.Notes(),
              ::testing::IsSupersetOf(
                  {maps + "\\swapped could not be reset to inherit (it is a link now)",
                   maps + "\\moved could not be reset to inherit (it is really D:\\Elsewhere now)"}));
  for (const std::string& write : model_->writes) {
    EXPECT_FALSE(write.starts_with("reset " + maps + "\\")) << write;
  }
}

TEST_F(WindowsFolderAclTest, RefusesFoldersOfAnotherAccount) {
  struct Case {
    const char* name;
    std::function<void(SecurityModel&)> arrange;
    std::string message;
    std::optional<std::string> owner;
    bool recheck_refuses = true;  // the recheck judges owners only, not what could be opened
  } cases[] = {
      {"owned by another account", [](SecurityModel& m) { m.Folder(kClient, std::string(kOther)); },
       kClient + " is owned by another account", std::string(kOther)},
      {"its system folder owned by another account",
       [](SecurityModel& m) {
         m.Folder(kClient);
         m.Folder(kClient + "\\system", std::string(kOther));
       },
       kClient + "\\system is owned by another account", std::string(kOther)},
      {"narrowed to another account",
       [](SecurityModel& m) {
         m.Folder(kClient, "S-1-5-32-544");
         m.SetSddl(kClient, FolderAcls::TargetSddl(kOther));
       },
       kClient + " is already narrowed to another account", std::string(kOther)},
      {"its security cannot be read", [](SecurityModel& m) { m.Folder(kClient).readable = false; },
       kClient + ": its owner cannot be read (error 5), so it is not this account's", std::nullopt},
      {"it cannot be opened", [](SecurityModel& m) { m.Folder(kClient).openable = false; },
       kClient + " cannot be opened (access denied), so it is not this account's", std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    auto model = SecurityModel::Create(std::string(kUser));
    model->Folder("C:\\Games");
    c.arrange(*model);
    WindowsFolderAcl acl(std::string(kUser), model, "", clock_, cache_);
    const FolderAclResult result = acl.Protect(kClient, nullptr, false);
    EXPECT_EQ(result.State(), FolderProtection::ForeignFolder) << c.name;
    EXPECT_EQ(result.Message(), c.message) << c.name;
    EXPECT_EQ(result.Owner(), c.owner) << c.name;
    EXPECT_TRUE(model->writes.empty()) << c.name;
    EXPECT_EQ(acl.Recheck(kClient) != "", c.recheck_refuses) << c.name;
  }
}

TEST_F(WindowsFolderAclTest, LeavesFoldersItCannotProtectByTheirPlace) {
  struct Case {
    const char* name;
    std::string folder;
    std::function<void(SecurityModel&)> arrange;
    std::string message;
  } cases[] = {
      {"network path", "\\\\server\\share\\Client", [](SecurityModel&) {},
       "the folder is on the network (a UNC path)"},
      {"network drive", kClient, [](SecurityModel& m) { m.remote_drive = true; },
       "the folder is on a network drive"},
      {"FAT32", kClient, [](SecurityModel& m) { m.persistent_acls = false; },
       "the folder's drive keeps no permissions (FAT32 or exFAT)"},
      {"unreadable drive", kClient, [](SecurityModel& m) { m.volume_error = 21; },
       "the folder's drive could not be read (error 21)"},
      {"a junction on the way", kClient,
       [](SecurityModel& m) {
         m.DeleteChild("C:\\Games");
         m.Link("C:\\Games");
       },
       "C:\\Games is a link (reparse point); the client must be in a real folder"},
      {"system is a link", kClient,
       [](SecurityModel& m) {
         m.Folder(kClient);
         m.Link(kClient + "\\system");
       },
       kClient + "\\system is a link (reparse point); the client must be in a real folder"},
      {"a file on the way", kClient,
       [](SecurityModel& m) {
         m.DeleteChild("C:\\Games");
         m.File("C:\\Games");
       },
       "C:\\Games is a file, not a folder"},
      {"a substituted drive", kClient,
       [](SecurityModel& m) { m.Folder(kClient).final_path = "D:\\Elsewhere\\Client"; },
       kClient + " is really D:\\Elsewhere\\Client (a link, a junction or a substituted drive on "
                 "the way); the client must be in a real folder"},
  };
  for (const Case& c : cases) {
    auto model = SecurityModel::Create(std::string(kUser));
    model->Folder("C:\\Games");
    c.arrange(*model);
    model->writes.clear();
    WindowsFolderAcl acl(std::string(kUser), model, "", clock_, cache_);
    const FolderAclResult result = acl.Protect(c.folder, nullptr, false);
    EXPECT_EQ(result.State(), FolderProtection::Unprotectable) << c.name;
    EXPECT_EQ(result.Message(), c.message) << c.name;
    EXPECT_TRUE(model->writes.empty()) << c.name;    // nothing written through a link
    EXPECT_EQ(acl.Recheck(c.folder), "") << c.name;  // left as is: no recheck
  }
}

// A drive (or a compatibility layer) that reports persistent ACLs, answers every permission
// call with success and keeps nothing: the narrowing runs as anywhere, and what it finds after
// the tree set says that the client folder could not be protected, the same each time. Nothing
// is added to the player's folder for it.
TEST_F(WindowsFolderAclTest, AnswersUnprotectableWhereTheDriveKeepsNoPermissions) {
  model_->keeps_permissions = false;
  const struct {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"a first start and the next", [&] { model_->DeleteChild("C:\\Games"); }},
      {"an inheriting folder", [&] { PlainClient(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    for (int run = 0; run < 2; ++run) {
      model_->writes.clear();
      const FolderAclResult result = Protect();
      EXPECT_EQ(result.State(), FolderProtection::Unprotectable);
      EXPECT_THAT(result.Message(), ::testing::StartsWith(
                                        "the narrowed ACL could not be set on the client folder: "));
      EXPECT_TRUE(model_->Has(kClient));
      EXPECT_THAT(model_->writes, ::testing::Contains("treeset " + kClient));
      for (const std::string& write : model_->writes) {
        EXPECT_FALSE(write.starts_with("create " + kClient + "\\")) << write;
      }
      EXPECT_EQ(acl_.Recheck(kClient), "");
    }
  }
}

TEST_F(WindowsFolderAclTest, FolderThatAppearsWhileBeingCreated) {
  model_->before_create = [&](const std::string& path) {
    if (path == kClient) model_->Folder(kClient, std::string(kOther));
  };
  FolderAclResult result = Protect();
  EXPECT_EQ(result.State(), FolderProtection::ForeignFolder);
  EXPECT_EQ(result.Message(),
            kClient + " is owned by another account (it appeared while it was being created)");
  EXPECT_EQ(result.Owner(), std::string(kOther));

  model_->DeleteChild(kClient);
  model_->before_create = [&](const std::string& path) {
    if (path == kClient) model_->Link(kClient);
  };
  result = Protect();
  EXPECT_EQ(result.State(), FolderProtection::Unprotectable);
  EXPECT_EQ(result.Message(), kClient + " appeared as a link while it was being created");
}

TEST_F(WindowsFolderAclTest, NotesOrphanedOwnersAndParentProblems) {
  PlainClient();
  model_->At(kClient).owner = std::string(kGone);
  model_->Grant("C:\\Games", kOther, 0x10000, 0);  // another account may delete the parent
  const FolderAclResult result = Protect();
  EXPECT_EQ(result.State(), FolderProtection::Protected);
  EXPECT_EQ(result.Message(),
            "narrowed; note: " + kClient + " is owned by " + std::string(kGone) +
                ", which is no account on this PC (taken as no one's); note: the parent folder "
                "C:\\Games can be renamed or deleted by another account: " +
                std::string(kOther) +
                " may rename or delete it, or a folder in it (0x10000) (the start's recheck holds "
                "the client to this account)");
  EXPECT_EQ(cache_.Find(kGone), true);
}

TEST_F(WindowsFolderAclTest, SettlesWhatTheTreeSetCouldNotFix) {
  PlainClient();
  // A game sub-folder of another account with nothing of the release in it: moved aside, with
  // its own sub-folder.
  model_->Folder(kClient + "\\maps\\custom", std::string(kOther));
  model_->Folder(kClient + "\\maps\\custom\\deeper", std::string(kOther));
  // A release file that keeps an entry the system refuses to change: deleted.
  model_->File(kClient + "\\system\\core.dll");
  model_->Grant(kClient + "\\system\\core.dll", kEveryone, 0x2, 0);
  model_->At(kClient + "\\system\\core.dll").dacl_settable = false;
  // The player's own file keeps its entry.
  model_->File(kClient + "\\system\\option.ini");
  model_->Grant(kClient + "\\system\\option.ini", kEveryone, 0x2, 0);
  model_->At(kClient + "\\system\\option.ini").dacl_settable = false;
  const updater::Manifest release = Release({{"system/l2.exe", "MZ"}, {"system/core.dll", "c"}});

  const FolderAclResult result = Protect(&release);
  EXPECT_EQ(result.State(), FolderProtection::Protected) << result.Message();
  EXPECT_EQ(result.Message(), "narrowed");
  EXPECT_EQ(
      result.Notes(),
      (std::vector<std::string>{
          kClient + "\\system\\core.dll (error 5)", kClient + "\\system\\option.ini (error 5)",
          kClient + "\\system\\core.dll could not be reset to inherit (error 5)",
          "system/core.dll: S-1-1-0 may write, delete or change it (deleted; the check puts "
          "the release's file back)",
          "system/option.ini: S-1-1-0 may write, delete or change it (a player file or "
          "folder; left)",
          "maps/custom: owned by S-1-5-21-100-200-300-1002 (moved to the quarantine)"}));
  EXPECT_FALSE(model_->Has(kClient + "\\system\\core.dll"));
  EXPECT_TRUE(model_->Has(kClient + "\\.kova-quarantine\\20260609-101320\\maps\\custom\\deeper"));
  EXPECT_EQ(model_->contents[std::string("C:\\GAMES\\CLIENT\\.KOVA-QUARANTINE\\QUARANTINE.LOG")],
            "2026-06-09T10:13:20Z\tmoved\tmaps/custom/\t0\tdir\t20260609-101320\n");
}

TEST_F(WindowsFolderAclTest, ReleaseFoldersAndGameFoldersThatStayOpenAreUnprotectable) {
  PlainClient();
  model_->Folder(kClient + "\\maps\\town", std::string(kOther));
  const updater::Manifest release =
      Release({{"system/l2.exe", "MZ"}, {"maps/town/a.unr", "m", "art"}});
  FolderAclResult result = Protect(&release);
  EXPECT_EQ(result.State(), FolderProtection::Unprotectable);
  EXPECT_EQ(result.Message(),
            "the narrowed ACL could not be set on maps/town: owned by " + std::string(kOther));
  EXPECT_EQ(result.Notes().back(),
            "maps/town: owned by " + std::string(kOther) + " (a release folder; left)");
  EXPECT_TRUE(model_->Has(kClient + "\\maps\\town"));

  // "system" keeps an entry the system refuses to change.
  auto model = SecurityModel::Create(std::string(kUser));
  model->Folder(kClient);
  model->Folder(kClient + "\\System");
  model->Grant(kClient + "\\System", kEveryone, 0x2);
  model->At(kClient + "\\System").dacl_settable = false;
  WindowsFolderAcl acl(std::string(kUser), model, "", clock_, cache_);
  result = acl.Protect(kClient, nullptr, false);
  EXPECT_EQ(result.State(), FolderProtection::Unprotectable);
  EXPECT_EQ(result.Message(),
            "the narrowed ACL could not be set on System: S-1-1-0 may write, delete or change it");
}

TEST_F(WindowsFolderAclTest, QuarantineRunFolderTakesASuffixAndRefusesALink) {
  PlainClient();
  model_->Folder(kClient + "\\maps\\a", std::string(kOther));
  model_->File(kClient + "\\.kova-quarantine\\20260609-101320", std::string(kUser));
  FolderAclResult result = Protect();
  EXPECT_EQ(result.State(), FolderProtection::Protected) << result.Message();
  EXPECT_TRUE(model_->Has(kClient + "\\.kova-quarantine\\20260609-101320-1\\maps\\a"));

  auto model = SecurityModel::Create(std::string(kUser));
  model->Folder(kClient + "\\maps\\a", std::string(kOther));
  model->Link(kClient + "\\.kova-quarantine");
  WindowsFolderAcl acl(std::string(kUser), model, "", clock_, cache_);
  result = acl.Protect(kClient, nullptr, false);
  EXPECT_EQ(result.State(), FolderProtection::Unprotectable);
  EXPECT_EQ(result.Message(),
            "maps/a could not be narrowed or moved out: owned by " + std::string(kOther));
  EXPECT_EQ(result.Notes().back(), "maps/a: owned by " + std::string(kOther) +
                                       " (could not be moved to the quarantine: " + kClient +
                                       "\\.kova-quarantine is a link)");
  EXPECT_TRUE(model->Has(kClient + "\\maps\\a"));
}

TEST_F(WindowsFolderAclTest, SharedFolderNarrowsOnlyTheGamesFolders) {
  model_->Folder(kClient);
  model_->Grant(kClient, "S-1-5-32-545", 0x1200A9);
  model_->File(kClient + "\\.kova-shared");
  model_->Folder(kClient + "\\system");
  model_->Folder(kClient + "\\Photos");
  model_->Grant(kClient + "\\Photos", kEveryone, 0x2);
  const std::vector<Ace> photos_before = model_->Read(kClient + "\\Photos").dacl.value();

  const FolderAclResult result = Protect();
  const std::string suffix =
      " (a shared folder: its own permissions and the player's files are left as they are; the "
      "game's folders are narrowed)";
  EXPECT_EQ(result.State(), FolderProtection::Protected) << result.Message();
  EXPECT_EQ(result.Message(), "narrowed" + suffix);
  EXPECT_EQ(RootProblemOf(kClient + "\\system"), "");
  EXPECT_EQ(model_->Read(kClient + "\\Photos").dacl.value().size(), photos_before.size());
  EXPECT_EQ(RootProblemOf(kClient), "its ACL inherits from the parent folder");
  EXPECT_EQ(acl_.Recheck(kClient), "");
  EXPECT_EQ(Protect().Message(), "already narrowed" + suffix);

  model_->Grant(kClient, kEveryone, 0x2, 0);
  EXPECT_EQ(acl_.Recheck(kClient), kClient + ": S-1-1-0 may write, delete or change it");
}

TEST_F(WindowsFolderAclTest, RecheckOfAFolderNeverProtected) {
  model_->Folder(kClient);
  model_->Grant(kClient, kEveryone, 0x2);
  EXPECT_EQ(acl_.Recheck(kClient), "");  // not strict
  model_->Folder(kClient + "\\l2text", std::string(kOther));
  EXPECT_EQ(acl_.Recheck(kClient), kClient + "\\l2text is owned by another account");
  model_->DeleteChild(kClient + "\\l2text");
  model_->File(kClient + "\\l2text");
  EXPECT_EQ(acl_.Recheck(kClient), kClient + "\\l2text is a file, not a folder");
}

TEST_F(WindowsFolderAclTest, UnmappedAnswersAreCachedButNotForNonSids) {
  EXPECT_TRUE(acl_.IsUnmapped(kGone));
  EXPECT_TRUE(acl_.IsUnmapped("s-1-5-21-100-200-300-1077"));
  EXPECT_FALSE(acl_.IsUnmapped(kOther));
  EXPECT_EQ(model_->lookups, 2);
  EXPECT_FALSE(acl_.IsUnmapped("S-1-5-21-x"));
  EXPECT_FALSE(acl_.IsUnmapped("S-1-5-21-x"));
  EXPECT_EQ(model_->lookups, 4);
}

TEST_F(WindowsFolderAclTest, OwnFolderProblem) {
  model_->Folder("C:\\Mine");
  model_->SetSddl("C:\\Mine", FolderAcls::TargetSddl(kUser));
  model_->File("C:\\Mine\\launcher.exe", "S-1-5-32-544");
  model_->Folder("C:\\Theirs", std::string(kOther));
  WindowsFolderAcl acl(std::string(kUser), model_, "C:\\Mine\\launcher.exe", clock_, cache_);
  EXPECT_EQ(acl.OwnFolderProblem("C:\\Mine"), "");
  EXPECT_EQ(acl.OwnFolderProblem("C:\\Theirs"),
            "C:\\Theirs is owned by " + std::string(kOther) + ", not by this account");
  model_->Grant("C:\\Mine\\launcher.exe", kEveryone, 0x40000, 0);
  EXPECT_EQ(acl.OwnFolderProblem("C:\\Mine"),
            "C:\\Mine\\launcher.exe: S-1-1-0 may write, delete or change it");
}

TEST(WindowsFolderAclJudging, RootProblem) {
  const std::string target = FolderAcls::TargetSddl(kUser);
  auto judge = [](std::string_view sddl) {
    Security security;
    const SecurityModel::Dacl dacl = SecurityModel::ParseSddl(sddl);
    security.dacl_present = true;
    security.dacl_protected = dacl.is_protected;
    security.dacl = dacl.aces;
    return WindowsFolderAcl::RootProblem(security, kUser);
  };
  const std::string user(kUser);
  struct Case {
    std::string sddl;
    std::string problem;
  } cases[] = {
      {target, ""},
      {"D:PAI(A;OICI;0x1200a9;;;BU)(A;OICI;0x1701ff;;;" + user +
           ")(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)",
       ""},
      {target + "(A;OICI;0x1200a9;;;BU)", "its ACL is not the narrowed one"},
      {"D:PAI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1701ff;;;" + user +
           ")(A;OICIID;0x1200a9;;;BU)",
       "its ACL holds an entry the narrowed ACL does not"},
      {target + "(D;OICI;0x2;;;WD)", "its ACL holds an entry the narrowed ACL does not"},
      {"D:AI(A;OICI;FA;;;SY)", "its ACL inherits from the parent folder"},
  };
  for (const Case& c : cases) EXPECT_EQ(judge(c.sddl), c.problem) << c.sddl;
  EXPECT_EQ(WindowsFolderAcl::RootProblem(Security{}, kUser),
            "it has no ACL (everyone may do anything)");
}

TEST(WindowsFolderAclJudging, ChildProblem) {
  auto judge = [](std::vector<Ace> aces) {
    Security security;
    security.dacl_present = true;
    security.dacl = std::move(aces);
    return WindowsFolderAcl::ChildProblem(security, kUser);
  };
  const std::string other(kOther);
  EXPECT_EQ(judge({{kAccessAllowed, 0, true, "S-1-5-18", 0x1F01FF},
                   {kAccessAllowed, kInherited, true, "S-1-5-32-545", 0x1200A9},
                   {kAccessDenied, 0, true, other, 0x1F01FF}}),
            "");
  EXPECT_EQ(judge({{kAccessAllowedCallback, kInheritOnly, true, other, 0x40000}}),
            other + " may write, delete or change it");
  EXPECT_EQ(judge({{kAccessAllowedObject, 0, false, "", 0}}),
            "its ACL holds an allow entry of an unexpected kind");
  EXPECT_EQ(judge({{kAccessAllowed, 0, true, other, 0x100 | 0x10}}), "");  // attributes only
}

}  // namespace
}  // namespace kova::acl
