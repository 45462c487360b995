/*
 * Table tests of the platform-neutral folder rules over the testkit SIDs kUser (…-1001), kOther
 * (…-1002) and kGone (…-1077), of which only kGone counts as unmapped. They pin the exact
 * messages, the case rules (owner comparisons ignore case, the account prefix does not), and how
 * the `owner` and `notes` out-parameters are filled.
 */
#include "acl/folder_acls.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "testkit/acl/account_sids.h"

namespace kova::acl {
namespace {

// Any spelling of the deleted account's SID maps to no account; the rules decide what counts.
bool GoneIsUnmapped(std::string_view sid) { return text::EqualsIgnoreAsciiCase(sid, kGone); }

// The fourth field sets inherit_only, the only entry flag besides allow that the rules read.
AclEntry Allow(std::string_view sid, std::uint32_t mask, bool inherit_only = false) {
  return AclEntry{std::string(sid), mask, true, inherit_only};
}

// Leaves dacl_protected false and the entries empty, so only the owner matters unless a case sets
// them.
KeyFolder Key(std::string path, std::optional<std::string> owner, bool is_root = false) {
  KeyFolder key;
  key.path = std::move(path);
  key.owner = std::move(owner);
  key.is_root = is_root;
  return key;
}

// Only the third entry carries the user's SID; the others use SDDL aliases.
TEST(FolderAcls, TargetSddlNarrowsToTheUser) {
  EXPECT_EQ(FolderAcls::TargetSddl(kUser),
            "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1701ff;;;S-1-5-21-100-200-300-1001)"
            "(A;OICI;0x1200a9;;;BU)");
}

TEST(FolderAcls, AllowedAndOrphanedOwners) {
  struct Case {
    std::string_view owner;
    bool allowed;
    bool allowed_or_orphaned;
  } cases[] = {
      {"s-1-5-18", true, true},
      {"S-1-5-32-544", true, true},
      {"s-1-5-21-100-200-300-1001", true, true},  // the user in another case
      {kOther, false, false},
      {kGone, false, true},
      {"s-1-5-21-100-200-300-1077", false, false},  // the account prefix is case-sensitive
      {"S-1-5-32-545", false, false},
  };
  // Only kGone separates the two checks; the lower-case spelling of the same SID fails
  // IsAccountSid, so it is never taken as orphaned.
  for (const Case& c : cases) {
    EXPECT_EQ(FolderAcls::IsAllowedOwner(c.owner, kUser), c.allowed) << c.owner;
    EXPECT_EQ(FolderAcls::IsAllowedOrOrphanedOwner(c.owner, kUser, GoneIsUnmapped),
              c.allowed_or_orphaned)
        << c.owner;
  }
}

TEST(FolderAcls, ForeignProblemOfKeyFolders) {
  // Owned by the user but protected, with a 0x2 grant to kOther (0x2 is one of kWriteRights), so
  // only the root pass of ForeignProblem can refuse it.
  KeyFolder narrowed_elsewhere = Key("C:\\G", std::string(kUser), true);
  narrowed_elsewhere.dacl_protected = true;
  narrowed_elsewhere.entries = {Allow("S-1-5-18", 0x1F01FF), Allow(kOther, 0x2)};
  // The same entries without protection must not count as narrowed.
  KeyFolder inheriting = narrowed_elsewhere;
  inheriting.dacl_protected = false;
  // The error 5 shows only in the message; `owner` stays empty.
  KeyFolder unreadable = Key("C:\\G\\system", std::nullopt);
  unreadable.read_error = 5;

  struct Case {
    const char* name;
    std::vector<KeyFolder> keys;
    std::string problem;
    std::optional<std::string> owner;
    std::vector<std::string> notes;
  } cases[] = {
      {"all allowed",
       {Key("C:\\G", "S-1-5-18", true), Key("C:\\G\\system", std::string(kUser))},
       "",
       std::nullopt,
       {}},
      {"orphaned owners are noted",
       {Key("C:\\G", std::string(kGone), true), Key("C:\\G\\system", std::string(kGone))},
       "",
       std::nullopt,
       {"C:\\G is owned by S-1-5-21-100-200-300-1077, which is no account on this PC (taken as "
        "no one's)",
        "C:\\G\\system is owned by S-1-5-21-100-200-300-1077, which is no account on this PC "
        "(taken as no one's)"}},
      {"lower-case orphan is foreign",
       {Key("C:\\G", "s-1-5-21-100-200-300-1077", true)},
       "C:\\G is owned by another account",
       "s-1-5-21-100-200-300-1077",
       {}},
      {"another account",
       {Key("C:\\G", std::string(kUser), true), Key("C:\\G\\l2text", std::string(kOther))},
       "C:\\G\\l2text is owned by another account",
       std::string(kOther),
       {}},
      {"unreadable",
       {Key("C:\\G", std::string(kUser), true), unreadable},
       "C:\\G\\system: its owner cannot be read (error 5), so it is not this account's",
       std::nullopt,
       {}},
      {"narrowed to another account",
       {narrowed_elsewhere},
       "C:\\G is already narrowed to another account",
       std::string(kOther),
       {}},
      {"same entries, not protected", {inheriting}, "", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> notes;
    // Starts as "stale" to prove that ForeignProblem resets it on every path, the "" results
    // included.
    std::optional<std::string> owner = "stale";
    EXPECT_EQ(FolderAcls::ForeignProblem(c.keys, kUser, GoneIsUnmapped, &notes, &owner), c.problem)
        << c.name;
    EXPECT_EQ(owner, c.owner) << c.name;
    EXPECT_EQ(notes, c.notes) << c.name;
  }
}

TEST(FolderAcls, OtherAccountCountsInheritOnlyWriteEntries) {
  // The inherit-only 0x4 grant counts because OtherAccount ignores inherit_only and 0x4 shares a
  // bit with kWriteRights.
  EXPECT_EQ(
      FolderAcls::OtherAccount(true, {Allow(kUser, 0x1701FF), Allow(kOther, 0x4, true)}, kUser),
      std::string(kOther));
  // Reading, deny entries and non-account SIDs are no sign of another launcher.
  AclEntry deny{std::string(kOther), 0x1F01FF, false, false};
  // Each entry fails one condition: 0x1200A9 shares no bit with 0x500D0046, the deny entry is no
  // allow, S-1-5-32-545 is no account SID, and the lower-case SID fails the exact prefix.
  EXPECT_EQ(FolderAcls::OtherAccount(true,
                                     {Allow(kOther, 0x1200A9), deny, Allow("S-1-5-32-545", 0x2),
                                      Allow("s-1-5-21-1-2-3-4", 0x2)},
                                     kUser),
            std::nullopt);
}

TEST(FolderAcls, ParentProblem) {
  const std::string trusted_installer(FolderAcls::kTrustedInstaller);
  struct Case {
    const char* name;
    std::string owner;
    std::vector<AclEntry> entries;
    bool drive_root;
    std::string problem;
  } cases[] = {
      {"foreign owner", std::string(kOther), {}, false, "owned by S-1-5-21-100-200-300-1002"},
      {"trusted installer owner", trusted_installer, {}, false, ""},
      {"owner rights limit the owner",
       std::string(kOther),
       {AclEntry{"S-1-3-4", 0x1200A9, false, false}},
       false,
       ""},
      {"inherit-only owner rights do not",
       std::string(kOther),
       {Allow("S-1-3-4", 0x1200A9, true)},
       false,
       "owned by S-1-5-21-100-200-300-1002"},
      {"authenticated users may delete",
       "S-1-5-18",
       {Allow("S-1-5-11", 0x10000)},
       false,
       "S-1-5-11 may rename or delete it, or a folder in it (0x10000)"},
      {"delete alone is fine on the drive root",
       "S-1-5-18",
       {Allow("S-1-5-11", 0x10000)},
       true,
       ""},
      {"full access on the drive root",
       "S-1-5-18",
       {Allow("S-1-5-32-545", 0x1F01FF)},
       true,
       "S-1-5-32-545 may rename or delete it, or a folder in it (0x1f01ff)"},
      {"inherit-only, creator owner and allowed SIDs",
       "S-1-5-18",
       {Allow(kOther, 0x10000000, true), Allow("S-1-3-0", 0x10000000), Allow(kUser, 0x1F01FF),
        Allow(trusted_installer, 0x1F01FF), AclEntry{std::string(kOther), 0x1F01FF, false, false}},
       false,
       ""},
  };
  // The OWNER RIGHTS deny entry still limits the owner, since only inherit_only is tested; a bare
  // 0x10000 grant fails a parent but passes a drive root; and in the last case each entry is
  // excused by a different rule.
  for (const Case& c : cases) {
    EXPECT_EQ(FolderAcls::ParentProblem(c.owner, c.entries, kUser, c.drive_root), c.problem)
        << c.name;
  }
}

TEST(FolderAcls, NarrowTargets) {
  auto skip_save = [](std::string_view top) { return top == "save"; };
  // Empty names give no targets either way, and a non-shared folder gives the single "" target
  // whatever the names.
  EXPECT_TRUE(FolderAcls::NarrowTargets(true, {}, skip_save).empty());
  EXPECT_TRUE(FolderAcls::NarrowTargets(false, {}, skip_save).empty());
  EXPECT_EQ(FolderAcls::NarrowTargets(false, {"player.txt"}, skip_save),
            std::vector<std::string>{""});
  // ".", the skipped "save" and "Photos" (turned down by the games-top check) drop out, and
  // "System" merges into the first "system", so the targets stay in first-seen order.
  EXPECT_EQ(
      FolderAcls::NarrowTargets(
          true, {"system/a.dll", "System/b.dll", "save/x", ".", "Photos", "L2text"}, skip_save),
      (std::vector<std::string>{"system", "L2text"}));
}

TEST(FolderAcls, UserSuffix) {
  const std::string hashed = "ebead97e";  // SHA-256 of the SID text, first 8 digits
  struct Case {
    std::string_view user;
    std::string suffix;
  } cases[] = {
      {"Anna_B-2", "Anna_B-2"}, {"", hashed}, {"anna b", hashed}, {"anna.b", hashed},
      {"\xc3\xa4nna", hashed},
  };
  // An empty name, a space, a dot and non-ASCII bytes all fall back to the hash of kUser.
  for (const Case& c : cases) {
    EXPECT_EQ(FolderAcls::UserSuffix(c.user, kUser), c.suffix) << c.user;
  }
}

}  // namespace
}  // namespace kova::acl
