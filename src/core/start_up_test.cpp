/*
 * Tests StartUp::Open on a per-user folder. A settings file that names a chosen game folder and a
 * language yields no notices, the Russian texts and a log whose first three lines give the channel
 * and folders, the process-start stamp and the language. A file that does not parse yields one
 * notice and the defaults. Lines strips each log line's leading time so lines compare as plain
 * text.
 */
#include "core/start_up.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "base/path_text.h"
#include "core/build_channel.h"
#include "testkit/updater/test_folder.h"
#include "texts/languages.h"

namespace kova::core {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // Keeps what follows the first space. A line with no space gets npos, and npos + 1 wraps to 0,
    // so the whole line is kept.
    lines.push_back(line.substr(line.find(' ') + 1));  // after the time
  }
  return lines;
}

TEST(StartUpTest, LoadsTheSettingsAndWritesTheFirstLines) {
  updater::TestFolder folder;
  const fs::path data = folder.path() / "Telvora" / "Launcher-test";
  const fs::path chosen = folder.MakeFolder("Games");
  const fs::path exe = folder.Touch("bin/Telvora.Test.exe");
  // JSON needs each backslash doubled: a folder C:\Games is written as C:\\Games.
  std::string chosen_json;  // backslashes escaped
  for (const char c : Utf8Of(chosen)) {
    if (c == '\\') chosen_json += '\\';
    chosen_json += c;
  }
  folder.Touch(
      "Telvora/Launcher-test/settings.json",
      "{\"client_folder\":\"" + chosen_json + "\",\"folder_chosen\":true,\"language\":\"ru\"}");

  // The exe sits in bin, so bin is the launcher folder that the first log line names.
  StartUp::Opened opened = StartUp::Open(data, exe);
  EXPECT_TRUE(opened.notices.empty());
  EXPECT_EQ(opened.settings->Language(), &texts::kRussian);
  EXPECT_EQ(opened.log->Path(), data / "launcher.log");
  EXPECT_THAT(
      Lines(opened.log->Path()),
      testing::ElementsAre(
          "channel: KovaChannel=" + std::string(BuildChannel::Name()) + ", per-user folder " +
              Utf8Of(data) + ", launcher folder " + Utf8Of(exe.parent_path()) + ", game folder " +
              Utf8Of(chosen) + " (chosen), KovaSelfUpdateEpoch=1",
          testing::Truly([](const std::string& line) {
            // The stamp is the real start time, so only its UTC ISO form with milliseconds is
            // checked.
            return std::regex_match(
                line, std::regex(R"(stage: process start \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"));
          }),
          "language: ru (chosen)"));
}

TEST(StartUpTest, AnUnreadableFileIsANoticeAndTheDefaults) {
  updater::TestFolder folder;
  folder.Touch("settings.json", "{");
  // An empty exe path gives "launcher folder unknown" and the default client folder worked out
  // from "".
  StartUp::Opened opened = StartUp::Open(folder.path(), "");
  ASSERT_EQ(opened.notices.size(), 1u);
  // A notice is rendered per language, so it is called with the English texts.
  EXPECT_EQ(opened.notices[0](texts::kEnglish), texts::kEnglish.SETTINGS_DEFAULTED);
  EXPECT_THAT(Lines(opened.log->Path()),
              testing::Contains(testing::HasSubstr(
                  "launcher folder unknown, game folder " +
                  Utf8Of(LauncherSettings::DefaultClientFolder("")) + " (the launcher's folder)")));
  EXPECT_THAT(Lines(opened.log->Path()),
              testing::Contains(testing::EndsWith(" (not chosen yet: the window asks)")));
}

}  // namespace
}  // namespace kova::core
