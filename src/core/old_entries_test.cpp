/*
 * Tests OldEntries and OldBrowserData against a FakePlace that records each call. For each trace,
 * the fake can be told whether the entry is absent, is removable, or fails with an I/O or access
 * error. The log is a real LauncherLog in a temporary folder, read back line by line with the time
 * stripped. The cases cover the summary line's text, the log category, the skip outside Windows or
 * when elevated, a missing programs folder, an unexpected exception, and which WebView2 entries
 * get removed.
 */
#include "core/old_entries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "base/errors.h"
#include "base/path_text.h"
#include "testkit/updater/test_folder.h"

namespace kova::core {
namespace {

namespace fs = std::filesystem;
using updater::TestFolder;

// What a deletion does in the fake place.
enum class Outcome { kAbsent, kRemoved, kIoError, kDenied };

// kAbsent makes the exists query false and kRemoved deletes quietly. kIoError and kDenied throw
// from the delete, with messages shaped like the real DeleteKey's "delete HKCU\<key>".
class FakePlace final : public IOldEntryPlace {
 public:
  Outcome shortcut = Outcome::kAbsent;
  Outcome key = Outcome::kAbsent;
  // explode throws a std::runtime_error, which Remove does not catch, so it reaches Run's handler.
  // It throws before the call is recorded.
  bool explode = false;
  std::vector<std::string> calls;

  bool ShortcutExists(const fs::path& path) override {
    calls.push_back("shortcut? " + Utf8Of(path));
    return shortcut != Outcome::kAbsent;
  }
  void DeleteShortcut(const fs::path& path) override {
    calls.push_back("delete " + Utf8Of(path));
    Fail(shortcut, "delete " + Utf8Of(path));
  }
  bool KeyExists(std::string_view name) override {
    if (explode) throw std::runtime_error("registry gone");
    calls.push_back("key? " + std::string(name));
    return key != Outcome::kAbsent;
  }
  void DeleteKey(std::string_view name) override {
    calls.push_back("delete key " + std::string(name));
    Fail(key, "delete HKCU\\" + std::string(name));
  }

 private:
  static void Fail(Outcome outcome, const std::string& what) {
    if (outcome == Outcome::kIoError) throw IOException(what + ": in use");
    if (outcome == Outcome::kDenied) throw UnauthorizedAccessException(what + ": access denied");
  }
};

// Each log line starts with the time and a space, so the text begins after the first space. A line
// without a space has find return npos, which plus one wraps to 0, so the whole line is kept.
std::vector<std::string> LogTexts(const LauncherLog& log) {
  std::ifstream in(log.Path(), std::ios::binary);
  std::vector<std::string> texts;
  for (std::string line; std::getline(in, line);) {
    const std::size_t start = line.find(' ') + 1;  // after the time
    texts.push_back(line.substr(start));
  }
  return texts;
}

class OldEntriesTest : public testing::Test {
 protected:
  // log_ uses folder_.path(), so folder_ must stay declared before log_.
  OldEntriesTest() : log_(folder_.path()) {}
  // The programs string is captured by value, so the folder function stays valid for the whole Run
  // call.
  void Run(bool is_windows, bool elevated, std::string_view channel = "test",
           std::string programs = "/menu/Programs") {
    OldEntries::Run(
        is_windows, elevated, channel, [programs] { return PathFromUtf8(programs); }, place_, log_);
  }

  TestFolder folder_;
  LauncherLog log_;
  FakePlace place_;
};

TEST_F(OldEntriesTest, Names) {
  EXPECT_EQ(OldEntries::DisplayName("test"), "Telvora (test)");
  EXPECT_EQ(OldEntries::DisplayName("live"), "Telvora");
  EXPECT_EQ(OldEntries::KeyName("test"), "Telvora-test");
  EXPECT_EQ(OldEntries::UninstallKey("live"),
            "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Telvora");
  EXPECT_EQ(OldEntries::ShortcutPath("/menu", "test"), fs::path("/menu/Telvora (test).lnk"));
  EXPECT_EQ(OldEntries::ShortcutPath("/menu", "live"), fs::path("/menu/Telvora.lnk"));
}

TEST_F(OldEntriesTest, OneLineForWhatWasAndWasNotRemoved) {
  // The expected path comes from ShortcutPath itself, so it uses the host's separators.
  const std::string path = Utf8Of(OldEntries::ShortcutPath("/menu/Programs", "test"));
  const std::string shortcut = "the Start-menu shortcut " + path;
  const std::string key =
      "the uninstall entry HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
      "Telvora-test";
  const std::string key_failure =
      " (delete HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Telvora-test: ";
  struct Case {
    Outcome shortcut;
    Outcome key;
    std::string line;  // empty: no line
  };
  // The shortcut is tried before the key, but removed phrases always lead the line. In the fourth
  // case the key's removal comes first even though the shortcut was tried first.
  const Case cases[] = {
      {Outcome::kAbsent, Outcome::kAbsent, ""},
      {Outcome::kRemoved, Outcome::kRemoved, "removed " + shortcut + " and " + key},
      {Outcome::kRemoved, Outcome::kAbsent, "removed " + shortcut},
      {Outcome::kIoError, Outcome::kRemoved,
       "removed " + key + "; could not remove " + shortcut + " (delete " + path + ": in use)"},
      {Outcome::kRemoved, Outcome::kDenied,
       "removed " + shortcut + "; could not remove " + key + key_failure + "access denied)"},
      {Outcome::kDenied, Outcome::kIoError,
       "could not remove " + shortcut + " (delete " + path + ": access denied) and " + key +
           key_failure + "in use)"},
  };
  // The same place is reused; each case overwrites both outcomes before calling Remove.
  for (const Case& c : cases) {
    place_.shortcut = c.shortcut;
    place_.key = c.key;
    const std::optional<std::string> text = OldEntries::Remove("test", "/menu/Programs", place_);
    EXPECT_EQ(text.value_or(""), c.line);
  }
}

TEST_F(OldEntriesTest, WritesTheLineUnderOldEntries) {
  place_.shortcut = Outcome::kRemoved;
  place_.key = Outcome::kRemoved;
  Run(true, false);
  const std::vector<std::string> lines = LogTexts(log_);
  ASSERT_EQ(lines.size(), 1u);
  // A log line reads "<category>: <text>", here "old entries: removed ...".
  EXPECT_THAT(lines[0], testing::StartsWith("old entries: removed the Start-menu shortcut "));
}

TEST_F(OldEntriesTest, NothingOutsideWindowsOrWhenElevated) {
  place_.shortcut = Outcome::kRemoved;
  place_.key = Outcome::kRemoved;
  Run(false, false);
  Run(true, true);
  // Not a single call, and no log file at all, since nothing was written.
  EXPECT_TRUE(place_.calls.empty());
  EXPECT_FALSE(fs::exists(log_.Path()));
}

// An empty folder string gives an empty path, so only the two key calls for live's "Telvora" key
// are made.
TEST_F(OldEntriesTest, WithoutAProgramsFolderOnlyTheKey) {
  place_.key = Outcome::kRemoved;
  Run(true, false, "live", "");
  EXPECT_THAT(place_.calls,
              testing::ElementsAre(
                  "key? Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Telvora",
                  "delete key Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Telvora"));
}

TEST_F(OldEntriesTest, AnUnexpectedFailureIsLoggedAndTheStartGoesOn) {
  place_.explode = true;
  Run(true, false);
  // The message comes from DescribeException, so it reads "Exception: registry gone".
  EXPECT_THAT(LogTexts(log_),
              testing::ElementsAre("old entries: not removed: Exception: registry gone"));
}

// In stages: nothing there gives no line; a file named WebView2 is kept with no line; Windows off
// or elevated keeps the folder; then a real removal writes exactly one line.
TEST(OldBrowserDataTest, RemovesOnlyTheFolder) {
  TestFolder folder;
  LauncherLog log(folder.path());
  const fs::path data = folder.path() / "WebView2";

  OldBrowserData::Run(true, false, folder.path(), log);
  EXPECT_FALSE(fs::exists(log.Path()));

  folder.Touch("WebView2", "a file, not the old folder");
  OldBrowserData::Run(true, false, folder.path(), log);
  EXPECT_TRUE(fs::is_regular_file(data));
  EXPECT_FALSE(fs::exists(log.Path()));
  fs::remove(data);

  folder.Touch("WebView2/EBWebView/Default/Cookies");
  OldBrowserData::Run(false, false, folder.path(), log);
  OldBrowserData::Run(true, true, folder.path(), log);
  EXPECT_TRUE(fs::exists(data));

  OldBrowserData::Run(true, false, folder.path(), log);
  EXPECT_FALSE(fs::exists(data));
  EXPECT_THAT(LogTexts(log), testing::ElementsAre("old entries: removed the old front page's "
                                                  "browser data " +
                                                  Utf8Of(data)));
}

}  // namespace
}  // namespace kova::core
