/*
 * Tests LauncherSettings against a temporary folder that holds a per-user base directory and a
 * launcher executable, and tests LauncherPlace's reasons. A fixture writes raw settings text,
 * loads it and compares the English notices and the values kept. The tests cover accepted and
 * refused values, the client folder's choice rules, unreadable files and the size cap, the exact
 * saved text and a read-back, refusal to write over an unreadable file, and the earlier launcher's
 * default folders.
 */
#include "core/launcher_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/errors.h"
#include "base/path_text.h"
#include "testkit/updater/test_folder.h"
#include "texts/languages.h"

namespace kova::core {
namespace {

namespace fs = std::filesystem;
using texts::Texts;
using updater::TestFolder;

// A JSON string's content for a path (Windows paths hold backslashes).
std::string Escaped(const std::string& path) {
  // Doubles backslashes only; the test paths hold no quotes or control characters.
  std::string out;
  for (const char c : path) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string ReadAll(const fs::path& path) {
  // Binary mode keeps the CRLF line ends that the expected text compares.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class LauncherSettingsTest : public testing::Test {
 protected:
  // The executable is created on disk, and exe_folder_ uses native separators so it compares equal
  // to the default client folder. The Chosen folder is not created.
  LauncherSettingsTest()
      : base_(folder_.MakeFolder("Telvora/Launcher-test")),
        exe_(folder_.Touch("Games/Telvora/Telvora.Test.exe")),
        exe_folder_(Utf8Of(exe_.parent_path().make_preferred())),
        chosen_(Utf8Of(folder_.path() / "Chosen")) {}

  LauncherSettings Make() {
    LauncherSettings::Checks checks;
    // The earlier-launcher check becomes an exact match with legacy_, so results do not depend on
    // the machine's user or sid; the other checks keep their defaults.
    checks.is_legacy_default = [this](std::string_view folder) { return folder == legacy_; };
    return LauncherSettings(base_, exe_, checks);
  }

  // Loads `content` as the settings file and returns the English notices.
  std::vector<std::string> Load(LauncherSettings& settings, std::string_view content) {
    // Written in binary so that the bytes, including a byte-order mark or trailing spaces, reach
    // Load unchanged.
    std::ofstream(base_ / "settings.json", std::ios::binary) << content;
    std::vector<texts::Sentence> notices;
    settings.Load(notices);
    std::vector<std::string> english;
    // Notices are rendered in English to compare with the texts below.
    for (const texts::Sentence& notice : notices) english.push_back(notice(texts::kEnglish));
    return english;
  }

  std::string Json(std::string_view members) { return "{" + std::string(members) + "}"; }
  std::string Folder(const std::string& path) {
    return "\"client_folder\":\"" + Escaped(path) + "\"";
  }

  TestFolder folder_;
  fs::path base_;
  fs::path exe_;
  std::string exe_folder_;
  std::string chosen_;
  // folder_ is declared first, so it exists when this default member is set.
  std::string legacy_ = Utf8Of(folder_.path() / "Telvora-test");
  const std::string settings_defaulted_{texts::kEnglish.SETTINGS_DEFAULTED};
  const std::string folder_defaulted_{texts::kEnglish.FOLDER_DEFAULTED};
};

// Constructing settings sets the paths and the default client folder without creating
// settings.json.
TEST_F(LauncherSettingsTest, FoldersOfTheConstructor) {
  LauncherSettings settings = Make();
  EXPECT_EQ(settings.SettingsPath(), base_ / "settings.json");
  EXPECT_EQ(settings.StateDirectory(), base_ / "state");
  EXPECT_EQ(settings.LauncherFolder(), exe_.parent_path());
  EXPECT_EQ(settings.ClientFolder(), exe_folder_);
  EXPECT_FALSE(fs::exists(base_ / "settings.json"));

  // Channel "live" drops the suffix from the launcher folder name.
  EXPECT_EQ(LauncherSettings::DefaultDirectory("/data", "test"),
            fs::path("/data/Telvora/Launcher-test"));
  EXPECT_EQ(LauncherSettings::DefaultDirectory("/data", "live"),
            fs::path("/data/Telvora/Launcher"));
  // An empty or relative executable path gives no launcher folder.
  EXPECT_FALSE(LauncherSettings::ExeFolder(""));
  EXPECT_FALSE(LauncherSettings::ExeFolder("relative/launcher"));
  EXPECT_EQ(Utf8Of(*LauncherSettings::ExeFolder(folder_.path() / "x" / ".." / "bin" / "run")),
            Utf8Of((folder_.path() / "bin").make_preferred()));
  // Without a launcher folder the default lies under the profile folder.
  EXPECT_EQ(LauncherSettings::DefaultClientFolder("").filename(), "Telvora-test");
  // "Telvora-test" shows that this test build's channel is "test".
  EXPECT_EQ(LauncherSettings::DefaultClientFolder("").parent_path().filename(), "Games");
}

TEST_F(LauncherSettingsTest, ReadsAGoodFile) {
  LauncherSettings settings = Make();
  // Unknown members, including nested ones and a different "format" value, are ignored without a
  // notice.
  const std::vector<std::string> notices =
      Load(settings, Json(Folder(chosen_) + R"(,"folder_chosen":true,"language":"uk",)"
                                            R"("world":"w-1","server":"interlude","account":"ann",)"
                                            R"("other":[1,{"x":null}],"format":7)"));
  EXPECT_THAT(notices, testing::IsEmpty());
  EXPECT_FALSE(settings.Unreadable());
  EXPECT_EQ(settings.ClientFolder(), chosen_);
  EXPECT_TRUE(settings.FolderChosen());
  EXPECT_EQ(settings.Language(), &texts::kUkrainian);
  EXPECT_EQ(settings.World(), "w-1");
  EXPECT_EQ(settings.Server(), "interlude");
  EXPECT_EQ(settings.Account(), "ann");
}

TEST_F(LauncherSettingsTest, DropsValuesTheRulesRefuse) {
  LauncherSettings settings = Make();
  // Each refused value is dropped without a notice, and the valid folder is still taken.
  const std::vector<std::string> notices =
      Load(settings,
           Json(Folder(chosen_) + R"(,"folder_chosen":true,"language":"UK",)"
                                  R"("world":"World","server":"abcdefghijklmnopqrstuvwxyz0123456",)"
                                  R"("account":"a-name-too-long-here")"));
  EXPECT_THAT(notices, testing::IsEmpty());
  EXPECT_EQ(settings.Language(), nullptr);
  EXPECT_EQ(settings.World(), std::nullopt);
  EXPECT_EQ(settings.Server(), std::nullopt);
  EXPECT_EQ(settings.Account(), std::nullopt);
  EXPECT_EQ(settings.ClientFolder(), chosen_);
}

TEST_F(LauncherSettingsTest, ClientFolderRules) {
  struct Case {
    std::string members;
    std::string folder;  // expected
    bool chosen;
    std::vector<std::string> notices;
  };
  // The expected folder is exe_folder_ whenever the saved folder is not taken; a notice appears
  // only when the folder is absent or refused and "folder_chosen" is missing or true.
  const std::vector<Case> cases = {
      {Folder(chosen_) + ",\"folder_chosen\":true", chosen_, true, {}},
      {Folder(chosen_) + ",\"folder_chosen\":false", exe_folder_, false, {}},
      {Folder(chosen_) + ",\"folder_chosen\":\"true\"", exe_folder_, false, {}},
      {Folder(chosen_) + ",\"folder_chosen\":1", exe_folder_, false, {}},
      // A file of the earlier launcher: no "folder_chosen".
      {Folder(chosen_), chosen_, true, {}},
      {Folder(legacy_), exe_folder_, false, {}},
      {"", exe_folder_, false, {folder_defaulted_}},
      {Folder("relative/x") + ",\"folder_chosen\":true", exe_folder_, false, {folder_defaulted_}},
      {"\"client_folder\":5,\"folder_chosen\":true", exe_folder_, false, {folder_defaulted_}},
      {"\"client_folder\":\"relative\",\"folder_chosen\":false", exe_folder_, false, {}},
      // A key that occurs twice counts with its last value.
      {Folder("relative") + "," + Folder(chosen_) +
           ",\"folder_chosen\":false,\"folder_chosen\":true",
       chosen_,
       true,
       {}},
  };
  for (const Case& c : cases) {
    LauncherSettings settings = Make();
    // Each case loads into fresh settings, so no case sees an earlier case's values.
    EXPECT_THAT(Load(settings, Json(c.members)), testing::ElementsAreArray(c.notices)) << c.members;
    EXPECT_EQ(settings.ClientFolder(), c.folder) << c.members;
    EXPECT_EQ(settings.FolderChosen(), c.chosen) << c.members;
    EXPECT_FALSE(settings.Unreadable()) << c.members;
  }
}

TEST_F(LauncherSettingsTest, UnreadableFiles) {
  const std::string good = Json(Folder(chosen_) + ",\"folder_chosen\":true,\"language\":\"en\"");
  struct Case {
    std::string name;
    std::string content;
  };
  // Each case must fail as a whole: one SettingsDefaulted notice, the default folder and no
  // language, even when part of the content is valid.
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + good},
      {"not JSON", "settings"},
      {"comment", "{/* c */}"},
      {"trailing comma", "{\"language\":\"en\",}"},
      {"truncated", good.substr(0, good.size() - 1)},
      {"bad UTF-8", "{\"language\":\"\xC3\"}"},
      {"empty", ""},
      {"too large", good + std::string(LauncherSettings::kMaxBytes - good.size() + 1, ' ')},
  };
  for (const Case& c : cases) {
    LauncherSettings settings = Make();
    // The same notice for every kind of failure; the tests make no distinction between them.
    EXPECT_THAT(Load(settings, c.content), testing::ElementsAre(settings_defaulted_)) << c.name;
    EXPECT_TRUE(settings.Unreadable()) << c.name;
    EXPECT_EQ(settings.ClientFolder(), exe_folder_) << c.name;
    EXPECT_EQ(settings.Language(), nullptr) << c.name;
  }

  // Exactly at the cap the file is read.
  LauncherSettings at_cap = Make();
  // A file exactly kMaxBytes long, padded with trailing spaces, is read and its language kept.
  EXPECT_THAT(Load(at_cap, good + std::string(LauncherSettings::kMaxBytes - good.size(), ' ')),
              testing::IsEmpty());
  EXPECT_EQ(at_cap.Language(), &texts::kEnglish);

  // A root that is not an object is read, and only the folder is defaulted.
  LauncherSettings array = Make();
  // Counts as readable; only the missing folder is reported, as in the table above.
  EXPECT_THAT(Load(array, "[]"), testing::ElementsAre(folder_defaulted_));
  EXPECT_FALSE(array.Unreadable());
}

TEST_F(LauncherSettingsTest, AMissingFileKeepsTheDefaultsQuietly) {
  LauncherSettings settings = Make();
  std::vector<texts::Sentence> notices;
  settings.Load(notices);
  EXPECT_TRUE(notices.empty());
  EXPECT_FALSE(settings.Unreadable());
  EXPECT_EQ(settings.ClientFolder(), exe_folder_);
}

TEST_F(LauncherSettingsTest, SavesEveryFieldAndReadsItBack) {
  LauncherSettings settings = Make();
  // The folder holds markup, a non-ASCII letter, quotes and a backslash, so the expected text
  // checks each kind of escape.
  settings.SetClientFolder("/games/<T\xC3\xA9lvora> & \"x\"\\y");
  settings.SetFolderChosen(true);
  settings.SetLanguage(&texts::kPolish);
  settings.SetWorld("w1");
  settings.SetAccount("ann");
  settings.Save();
  // The server is unset, so no "server" member appears.
  EXPECT_EQ(ReadAll(base_ / "settings.json"),
            "{\r\n  \"format\": 1,\r\n"
            "  \"client_folder\": \"/games/\\u003CT\\u00E9lvora\\u003E \\u0026 "
            "\\u0022x\\u0022\\\\y\",\r\n"
            "  \"folder_chosen\": true,\r\n  \"language\": \"pl\",\r\n  \"world\": \"w1\",\r\n"
            "  \"account\": \"ann\"\r\n}");
  // The temporary file is gone after the rename.
  EXPECT_FALSE(fs::exists(base_ / "settings.json.tmp"));

  // Reading the saved file back gives the same values.
  LauncherSettings again = Make();
  std::vector<texts::Sentence> notices;
  again.Load(notices);
  EXPECT_EQ(again.Language(), &texts::kPolish);
  EXPECT_EQ(again.World(), "w1");
  EXPECT_EQ(again.Server(), std::nullopt);
  EXPECT_EQ(again.Account(), "ann");
}

TEST_F(LauncherSettingsTest, AnUnreadableFileIsOnlyReplacedByAChosenFolder) {
  LauncherSettings settings = Make();
  // The failed load marks the file unreadable, so the save below is refused and the file keeps its
  // bytes.
  Load(settings, "not json");
  settings.SetLanguage(&texts::kEnglish);
  EXPECT_THAT([&] { settings.Save(); },
              testing::ThrowsMessage<IOException>(std::string(LauncherSettings::kNotWrittenOver)));
  EXPECT_EQ(ReadAll(base_ / "settings.json"), "not json");

  // Choosing a folder this session lifts the refusal.
  settings.SetClientFolder(chosen_);
  settings.SetFolderChosen(true);
  settings.SetChoseFolderThisSession(true);
  settings.Save();
  settings.SetWorld("w2");
  // The second save is allowed too, because the session flag stays set.
  settings.Save();
  LauncherSettings again = Make();
  // The saved file now loads with no notice.
  EXPECT_THAT(Load(again, ReadAll(base_ / "settings.json")), testing::IsEmpty());
  EXPECT_EQ(again.ClientFolder(), chosen_);
  EXPECT_EQ(again.World(), "w2");
}

TEST(LauncherSettingsLegacyTest, EarlierDefaultFolders) {
  const std::string sid = "S-1-5-21-1-2-3-1001";
  // The first 8 hex digits of SHA-256("S-1-5-21-1-2-3-1001").
  const std::string hashed = "C:\\Games\\Telvora-test-" + std::string("c169ebe5");
  struct Case {
    std::string folder;
    std::string channel;
    std::string user;
    bool legacy;
  };
  // These cases show that the comparison ignores case, slash style and a trailing separator.
  const Case cases[] = {
      {"C:\\Games\\Telvora-test", "test", "ann", true},
      {"c:/games/telvora-test/", "test", "ann", true},
      {"C:\\Games\\Telvora", "live", "ann", true},
      {"C:\\Games\\Telvora", "test", "ann", false},
      {"C:\\Games\\Telvora-test-ann", "test", "ann", true},
      {"C:\\Games\\Telvora-test-Ann_2", "test", "Ann_2", true},
      {"C:\\Games\\Telvora-test-bob", "test", "ann", false},
      {hashed, "test", "Ann Smith", true},
      {hashed, "test", "", true},
      {hashed, "test", "DEV", true},
      {hashed, "test", "dev-box", true},
      {"C:\\Games\\Telvora-test-dev", "test", "dev", false},
      {"C:\\Games\\Telvora-test-devon", "test", "devon", true},
  };
  for (const Case& c : cases) {
    // The Windows form is forced so the drive-letter paths compare the same way on every host.
    EXPECT_EQ(
        LauncherSettings::IsLegacyDefault(c.folder, c.channel, c.user, sid, PathForm::kWindows),
        c.legacy)
        << c.folder << " " << c.user;
  }
}

class LauncherPlaceTest : public testing::Test {
 protected:
  // A per-user folder "data", a temp folder "tmp" and an executable in Games; the probe returns a
  // fixed answer, and the folder set carries only the path form, so no real system folders take
  // part.
  std::optional<std::string> NotOwn(const fs::path& folder, std::string probe_answer = "") {
    // The probe's answer is captured by value, so each call keeps its own answer.
    return LauncherPlace::NotOwnGameFolder(
        folder, folder_.path() / "data", folder_.path() / "tmp",
        folder_.path() / "Games" / "Telvora.Test.exe",
        [probe_answer](const fs::path&) { return probe_answer; },
        KnownFolders{.form = HostPathForm()});
  }
  TestFolder folder_;
};

TEST_F(LauncherPlaceTest, Reasons) {
  // An empty path is refused before any rule runs.
  EXPECT_EQ(NotOwn(""), "the folder is unknown");
  // Folders inside the per-user or temp folder are refused by the rules, with the rule's English
  // sentence as the reason.
  EXPECT_EQ(NotOwn(folder_.path() / "data" / "x"),
            "the folder rules refuse it: " + std::string(texts::kEnglish.FOLDER_LAUNCHER_DATA));
  EXPECT_EQ(NotOwn(folder_.path() / "tmp" / "x"),
            "the folder rules refuse it: " + std::string(texts::kEnglish.FOLDER_TEMP));

  // The folder holds only the client executable, so the probe decides: an empty answer means the
  // player's own.
  const fs::path game = folder_.MakeFolder("Games");
  folder_.Touch("Games/Telvora.Test.exe");
  EXPECT_EQ(NotOwn(game), std::nullopt);
  // A non-empty probe answer becomes the reason unchanged.
  EXPECT_EQ(NotOwn(game, "it belongs to another user"), "it belongs to another user");

  // One extra file makes the folder fail the client check, so the probe is not asked.
  folder_.Touch("Games/holiday.jpg");
  EXPECT_EQ(NotOwn(game), "it holds other files and no client");
}

}  // namespace
}  // namespace kova::core
