/*
 * Tests the quarantine name rules: extension matching, game folder names, round trips between
 * plain and extended-length paths, and client-folder decisions on real temporary folders built
 * from entry lists.
 */
#include "updater/documents/quarantine_names.h"

#include <gtest/gtest.h>

#include "testkit/updater/test_folder.h"
#include "updater/documents/launcher_files.h"

namespace kova::updater {
namespace {

TEST(QuarantineNamesTest, ExecutableNames) {
  // Trailing dots and blanks are cut, only the last extension counts, and "x.ex e" keeps its inner
  // blank, so it is no match.
  const std::pair<const char*, bool> cases[] = {
      {"Setup.EXE. ", true}, {"setup", false},      {"Maps/x.unr", true}, {"core.U", true},
      {"d3d9.dll", true},    {"notes.txt", false},  {"a.exe.txt", false}, {".asi", true},
      {"l2.run", true},      {"exe", false},        {"x.ex e", false},    {"x.bin...  ", true},
  };
  for (const auto& [name, executable] : cases) {
    EXPECT_EQ(Quarantine::IsExecutableName(name), executable) << name;
  }
}

TEST(QuarantineNamesTest, GameFolders) {
  // Tier folders and the further game folders all match in lower case.
  for (const char* top : {"system", "l2text", "maps", "textures", "voice", "save", "saves", "cache"}) {
    EXPECT_TRUE(Quarantine::IsGameFolder(top)) << top;
  }
  // Top names arrive folded; player folders and other names are not the game's.
  for (const char* top : {"System", "screenshot", "logs", "savegames", ""}) {
    EXPECT_FALSE(Quarantine::IsGameFolder(top)) << top;
  }
}

TEST(QuarantineNamesTest, ExtendedLengthForms) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(C:\Games\L2)", R"(\\?\C:\Games\L2)"},
      {R"(\\server\share\L2)", R"(\\?\UNC\server\share\L2)"},
      {R"(\\?\C:\Games)", R"(\\?\C:\Games)"},
      {R"(\\?\UNC\server\share)", R"(\\?\UNC\server\share)"},
  };
  for (const auto& [plain, exact] : cases) {
    EXPECT_EQ(Quarantine::Exact(plain), exact) << plain;
    // Exact leaves extended input unchanged, so the reverse round trip is only checked for plain
    // paths.
    if (!plain.starts_with(R"(\\?\)")) {
      EXPECT_EQ(Quarantine::Plain(exact), plain) << exact;
    }
  }
  EXPECT_EQ(Quarantine::Plain(R"(C:\Games)"), R"(C:\Games)");
  EXPECT_EQ(Quarantine::Plain(R"(\\server\share)"), R"(\\server\share)");
}

TEST(QuarantineNamesTest, ClientFolders) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;  // "name/" for a folder
    bool client;
  };
  // A trailing "/" makes the entry a folder, and other entries are files. Each case is checked
  // with known false, and known true must always pass.
  const std::vector<Case> cases = {
      {"empty", {}, true},
      {"only reserved entries", {".kova-update/", ".KOVA-next", ".kova-update.lock"}, true},
      {"launcher's files", {"Telvora.exe", "Telvora.previous.exe", "quarantine/"}, true},
      {"a foreign file", {".kova-update/", "readme.txt"}, false},
      {"the game", {"readme.txt", "System/L2.EXE"}, true},
      {"the game's run file", {"maps/", "SYSTEM/l2.Run"}, true},
      {"system without the game", {"system/l2.ini"}, false},
      {"game name is a folder", {"system/l2.exe/"}, false},
      {"game executable at the top", {"l2.exe"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder dir;
    for (const std::string& entry : c.entries) {
      if (entry.ends_with('/')) {
        dir.MakeFolder(entry);
      } else {
        dir.Touch(entry);
      }
    }
    // Built on Telvora.exe in the folder, so the launcher's files ("Telvora.exe",
    // "Telvora.previous.exe", "quarantine/") count as its own entries.
    const LauncherFiles files(dir.path() / "Telvora.exe", "live");
    EXPECT_EQ(Quarantine::IsClientFolder(dir.path(), false, &files), c.client);
    EXPECT_TRUE(Quarantine::IsClientFolder(dir.path(), true, &files));
  }
}

TEST(QuarantineNamesTest, ClientFolderEdges) {
  TestFolder dir;
  // A missing folder may become a client folder; with null files, the launcher's executable counts
  // as a foreign file.
  EXPECT_TRUE(Quarantine::IsClientFolder(dir.path() / "missing", false, nullptr));
  dir.Touch("Telvora.exe");
  EXPECT_FALSE(Quarantine::IsClientFolder(dir.path(), false, nullptr));
  // A linked "system" folder is not looked into.
  const auto real = dir.Touch("elsewhere/system/L2.exe").parent_path();
  const auto client = dir.MakeFolder("client");
  // The macro skips the test when a folder link cannot be made.
  KOVA_FOLDER_LINK_OR_SKIP(real, client / "system");
  EXPECT_FALSE(Quarantine::IsClientFolder(client, false, nullptr));
}

}  // namespace
}  // namespace kova::updater
