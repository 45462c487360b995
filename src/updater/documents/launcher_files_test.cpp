/*
 * Exercises LauncherFiles on plain paths and on temporary folders. The cases cover own names and
 * sibling paths, channel lookup, own entries in any letter case and what a quarantine folder may
 * hold. They also cover browser copies and aliases in OtherLauncherIn and the ways a folder may be
 * written. Each case that touches the disk makes its own TestFolder.
 */
#include "updater/documents/launcher_files.h"

#include <gtest/gtest.h>

#include "testkit/updater/test_folder.h"

namespace kova::updater {
namespace {

// Sixty-four lower-case hex characters, the hash part a quarantined name needs.
const std::string kHex64(64, 'a');

TEST(LauncherFilesTest, OwnNamesAndSiblings) {
  // The path need not exist; the constructor only makes it full.
  const LauncherFiles files("/games/l2/Telvora.Test.exe", "test");
  EXPECT_EQ(std::filesystem::path(files.Folder()),
            std::filesystem::absolute("/games/l2").lexically_normal());
  EXPECT_EQ(files.OwnNames(),
            (std::array<std::string, 4>{"Telvora.Test.exe", "Telvora.Test.previous.exe",
                                        "Telvora.Test.incoming.exe",
                                        "Telvora.Test.previous.exe.old"}));
  EXPECT_EQ(LauncherFiles::Sibling("/games/l2/Telvora.exe", "previous"),
            "/games/l2/Telvora.previous.exe");
  // A bare file name gets "." as its folder.
  EXPECT_EQ(LauncherFiles::Sibling("Telvora.exe", "incoming"), "./Telvora.incoming.exe");
  EXPECT_EQ(LauncherFiles::QuarantineOf("Telvora.exe"), "./quarantine");
  // Of turns the constructor's refusal of an empty path into none.
  EXPECT_EQ(LauncherFiles::Of("", "test"), std::nullopt);
}

TEST(LauncherFilesTest, ChannelsOfKnownNames) {
  EXPECT_EQ(LauncherFiles::ChannelOf("telvora.exe"), "live");
  EXPECT_EQ(LauncherFiles::ChannelOf("KOVA.LAUNCHER.DEV.EXE"), "dev");
  EXPECT_EQ(LauncherFiles::ChannelOf("Kova.Launcher.Test.exe"), "test");
  EXPECT_EQ(LauncherFiles::ChannelOf("Telvora (2).exe"), std::nullopt);
}

TEST(LauncherFilesTest, OwnTopEntriesInAnyLetterCase) {
  TestFolder dir;
  const LauncherFiles files(dir.path() / "Telvora.Test.exe", "test");
  // Each of the four own names, written in mixed letter case.
  for (const char* name : {"Telvora.Test.exe", "telvora.test.PREVIOUS.exe",
                           "TELVORA.TEST.INCOMING.EXE", "Telvora.Test.previous.exe.OLD"}) {
    EXPECT_TRUE(files.IsOwnTopEntry(dir.path(), name, false)) << name;
    // A file name reported as a folder is not own; only "quarantine" may be an own folder.
    EXPECT_FALSE(files.IsOwnTopEntry(dir.path(), name, true)) << name;
    // The same names in any other folder are not own, because RunsFrom fails.
    EXPECT_FALSE(files.IsOwnTopEntry(dir.path() / "system", name, false)) << name;
  }
  // A known name from another channel is not one of this launcher's own names.
  EXPECT_FALSE(files.IsOwnTopEntry(dir.path(), "Telvora.exe", false));
}

TEST(LauncherFilesTest, QuarantineFolderIsOwnOnlyWithQuarantinedFiles) {
  struct Case {
    const char* extra;  // one more entry, "dir/" for a subfolder; empty for none
    bool own;
  };
  // Each case adds one entry beside the two good files. Upper-case hex, a subfolder, a non-digit
  // number, an empty number and a short hash each make the folder foreign.
  const Case cases[] = {
      {"", true},
      {"45-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA.exe", false},
      {"sub/", false},
      {"v4-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.exe", false},
      {"-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.exe", false},
      {"7-aaaa.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    TestFolder dir;
    const LauncherFiles files(dir.path() / "Telvora.exe", "live");
    // The folder name starts with a capital and one file ends in ".EXE"; both still match.
    dir.Touch("Quarantine/44-" + kHex64 + ".exe");
    dir.Touch("Quarantine/3-" + kHex64 + ".EXE");
    const std::string extra = c.extra;
    if (extra.ends_with('/')) {
      dir.MakeFolder("Quarantine/" + extra);
    } else if (!extra.empty()) {
      dir.Touch("Quarantine/" + extra);
    }
    EXPECT_EQ(files.IsOwnTopEntry(dir.path(), "Quarantine", true), c.own);
  }
}

TEST(LauncherFilesTest, QuarantineLinkIsNotOwn) {
  TestFolder dir;
  const auto elsewhere = dir.MakeFolder("elsewhere");
  const auto app = dir.MakeFolder("app");
  KOVA_FOLDER_LINK_OR_SKIP(elsewhere, app / "quarantine");
  const LauncherFiles files(app / "Telvora.exe", "live");
  // The link's target is empty and would otherwise hold only quarantined files, but the listing
  // refuses the link itself.
  EXPECT_FALSE(files.IsOwnTopEntry(app, "quarantine", true));
}

TEST(LauncherFilesTest, QuarantinedNames) {
  EXPECT_TRUE(LauncherFiles::IsQuarantinedName("44-" + kHex64 + ".exe", ".exe"));
  EXPECT_TRUE(LauncherFiles::IsQuarantinedName("1-" + kHex64 + ".EXE", ".exe"));
  EXPECT_FALSE(LauncherFiles::IsQuarantinedName("44-" + kHex64 + "a.exe", ".exe"));
  EXPECT_FALSE(LauncherFiles::IsQuarantinedName("44-" + kHex64, ".exe"));
  // The first dash splits off "4"; the 64 characters after it include a dash and fail the hex
  // check.
  EXPECT_FALSE(LauncherFiles::IsQuarantinedName("4-4-" + kHex64.substr(2) + ".exe", ".exe"));
}

TEST(LauncherFilesTest, BrowserStems) {
  EXPECT_EQ(LauncherFiles::BrowserStem("Telvora.Test (2)"), "Telvora.Test");
  EXPECT_EQ(LauncherFiles::BrowserStem("Telvora (1234)"), "Telvora");
  // Five digits exceed the four allowed.
  EXPECT_EQ(LauncherFiles::BrowserStem("Telvora (12345)"), std::nullopt);
  EXPECT_EQ(LauncherFiles::BrowserStem("Telvora ()"), std::nullopt);
  // Nothing is left before " (" to serve as the stem.
  EXPECT_EQ(LauncherFiles::BrowserStem(" (2)"), std::nullopt);
  EXPECT_EQ(LauncherFiles::BrowserStem("Telvora (2a)"), std::nullopt);
  EXPECT_EQ(LauncherFiles::BrowserStem("Telvora"), std::nullopt);
}

TEST(LauncherFilesTest, BrowserCopyDoesNotReportItsOriginal) {
  TestFolder dir;
  const auto exe = dir.Touch("Telvora.Test (2).exe");
  dir.Touch("Telvora.Test.exe");
  const LauncherFiles files(exe, "test");
  // The launcher runs under a "(2)" name, so the original beside it is its own copy, not another
  // launcher.
  EXPECT_EQ(files.OtherLauncherIn(dir.path()), std::nullopt);
  EXPECT_TRUE(files.IsOwnCopy("Telvora.Test.exe", dir.path()));
  dir.Touch("Telvora.exe");
  // A known name with a different stem and no browser link to the launcher is reported.
  EXPECT_EQ(files.OtherLauncherIn(dir.path()), "Telvora.exe");
}

TEST(LauncherFilesTest, AliasOfTheSameChannelIsNotAnotherLauncher) {
  TestFolder dir;
  const auto exe = dir.Touch("Kova.Launcher.Test.exe");
  dir.Touch("Telvora.Test.exe");
  const LauncherFiles files(exe, "test");
  EXPECT_TRUE(files.IsAliasOf("Telvora.Test.exe", dir.path()));
  // The test-channel alias is skipped; once a dev-channel name appears, that name is reported.
  EXPECT_EQ(files.OtherLauncherIn(dir.path()), std::nullopt);
  dir.Touch("Telvora.Dev.exe");
  EXPECT_EQ(files.OtherLauncherIn(dir.path()), "Telvora.Dev.exe");
  // Without a channel nothing is an alias.
  EXPECT_EQ(LauncherFiles(exe, std::nullopt).OtherLauncherIn(dir.path()), "Telvora.Dev.exe");
  EXPECT_FALSE(LauncherFiles(exe, std::nullopt).IsAliasOf("Telvora.Test.exe", dir.path()));
}

TEST(LauncherFilesTest, RunsFromTheFolderWrittenAnyWay) {
  TestFolder dir;
  const auto app = dir.MakeFolder("App");
  const LauncherFiles files(app / "Telvora.exe", "live");
  EXPECT_TRUE(files.RunsFrom(app));
  // A trailing separator, a different letter case and a ".." step all normalise to the same folder
  // text.
  EXPECT_TRUE(files.RunsFrom(app.string() + "/"));
  EXPECT_TRUE(files.RunsFrom(dir.path() / "app"));
  EXPECT_TRUE(files.RunsFrom(dir.path() / "x" / ".." / "App"));
  // The parent of the launcher's folder is not its folder.
  EXPECT_FALSE(files.RunsFrom(dir.path()));
  EXPECT_FALSE(files.RunsFrom(""));
}

}  // namespace
}  // namespace kova::updater
