/*
 * Table-driven tests of ClientFolderRules over fixed known folders in both Windows and POSIX form.
 * Each case compares the English text of the answer, so a wrong rule shows up as a readable
 * mismatch. Further tests cover the launcher folder rules, the identity of the answered objects,
 * and how folder_path resolves full paths and roots.
 */
#include "core/client_folder_rules.h"

#include <gtest/gtest.h>

#include "texts/languages.h"

namespace kova::core {
namespace {

using texts::Texts;

// Fixed folders keep the results independent of the machine that runs the tests.
const KnownFolders kWindowsFolders{.form = PathForm::kWindows,
                                   .program_files = "C:\\Program Files",
                                   .program_files_x86 = "C:\\Program Files (x86)",
                                   .windows = "C:\\Windows",
                                   .documents = "C:\\Users\\Ann\\Documents",
                                   .desktop = "C:\\Users\\Ann\\Desktop"};
// With no system folders set, only the general and OneDrive rules can fire in POSIX form.
const KnownFolders kPosixFolders{.form = PathForm::kPosix};

// The rule's English text, or "" for none.
std::string Answer(const texts::Sentence* problem) {
  // nullptr maps to "", so "no problem" compares as an empty string.
  return problem == nullptr ? "" : (*problem)(texts::kEnglish);
}

// One expectation: a path and the key of the rule it should break.
struct Case {
  const char* path;
  texts::TextKey rule;  // nullptr: no problem
};

void ExpectRules(const KnownFolders& known, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    // TextKey is applied to kEnglish as a member pointer, which yields the same English text that
    // Answer produces for the matching rule.
    const std::string expected = c.rule == nullptr ? "" : std::string(texts::kEnglish.*c.rule);
    // Streaming the path names the failing case, since the loop reports every case under one test.
    EXPECT_EQ(Answer(ClientFolderRules::Problem(c.path, known)), expected) << c.path;
  }
}

TEST(ClientFolderRulesTest, WindowsPaths) {
  ExpectRules(kWindowsFolders,
              {
                  {"D:\\Games\\Telvora", nullptr},
                  {"D:/Games/Telvora/", nullptr},
                  {"", &Texts::FOLDER_NOT_FULL},
                  {"   ", &Texts::FOLDER_NOT_FULL},
                  {"D:", &Texts::FOLDER_NOT_FULL},
                  {"D:Games", &Texts::FOLDER_NOT_FULL},
                  {"\\Games", &Texts::FOLDER_NOT_FULL},
                  {"Games\\Telvora", &Texts::FOLDER_NOT_FULL},
                  {"D:\\Gam\xC3\xA9s", &Texts::FOLDER_NOT_ENGLISH},
                  {"D:\\Games\tX", &Texts::FOLDER_NOT_ENGLISH},
                  {"D:\\Games\x7F", &Texts::FOLDER_NOT_ENGLISH},
                  {"D:\\", &Texts::FOLDER_DRIVE_ROOT},
                  {"d:/", &Texts::FOLDER_DRIVE_ROOT},
                  {"D:\\Games\\..", &Texts::FOLDER_DRIVE_ROOT},
                  {"\\\\server\\share", &Texts::FOLDER_DRIVE_ROOT},
                  {"\\\\server\\share\\", &Texts::FOLDER_DRIVE_ROOT},
                  {"\\\\server\\share\\Games", nullptr},
                  {"C:\\Program Files\\Telvora", &Texts::FOLDER_PROGRAM_FILES},
                  {"c:\\PROGRAM FILES", &Texts::FOLDER_PROGRAM_FILES},
                  {"C:\\Program Files (x86)\\Telvora", &Texts::FOLDER_PROGRAM_FILES},
                  {"C:\\Program Files Games", nullptr},
                  {"C:\\Games\\..\\Program Files\\x", &Texts::FOLDER_PROGRAM_FILES},
                  {"C:\\Windows\\Games", &Texts::FOLDER_WINDOWS},
                  {"C:\\Windows.", &Texts::FOLDER_WINDOWS},
                  {"\\\\?\\C:\\Windows\\x", &Texts::FOLDER_WINDOWS},
                  {"\\\\.\\C:\\Windows", &Texts::FOLDER_WINDOWS},
                  {"\\\\?\\C:\\", &Texts::FOLDER_DRIVE_ROOT},
                  {"C:\\WindowsApps", nullptr},
                  {"C:\\Users\\Ann\\Documents\\OneDrive\\Games", &Texts::FOLDER_DOCUMENTS},
                  {"C:\\Users\\Ann\\Desktop\\Games", &Texts::FOLDER_DESKTOP},
                  {"E:\\onedrive-backup\\Games", &Texts::FOLDER_ONEDRIVE},
                  {"C:\\Users\\Ann\\OneDrive", &Texts::FOLDER_ONEDRIVE},
              });
}

// Empty known folders turn their rules off even for paths that look like system folders.
TEST(ClientFolderRulesTest, UnknownSystemFoldersSkipTheirRules) {
  ExpectRules(KnownFolders{.form = PathForm::kWindows},
              {{"C:\\Program Files\\Telvora", nullptr}, {"C:\\Windows", nullptr}});
}

// In POSIX form "C:\Games" is not fully qualified. "//" and "/home/.." resolve to the root, and
// doubled separators inside a path are accepted.
TEST(ClientFolderRulesTest, PosixPaths) {
  ExpectRules(kPosixFolders, {
                                 {"/home/ann/Games/Telvora", nullptr},
                                 {"/home/ann/Games//Telvora/", nullptr},
                                 {"games/telvora", &Texts::FOLDER_NOT_FULL},
                                 {"C:\\Games", &Texts::FOLDER_NOT_FULL},
                                 {"/", &Texts::FOLDER_DRIVE_ROOT},
                                 {"//", &Texts::FOLDER_DRIVE_ROOT},
                                 {"/home/..", &Texts::FOLDER_DRIVE_ROOT},
                                 {"/home/ann/OneDrive/x", &Texts::FOLDER_ONEDRIVE},
                                 {"/home/\xC3\xA9", &Texts::FOLDER_NOT_ENGLISH},
                             });
}

// The same data folder is used throughout, and only the temporary folder varies per case.
TEST(ClientFolderRulesTest, LauncherFolders) {
  const char* data = "C:\\Users\\Ann\\AppData\\Local\\Telvora\\Launcher-test";
  const char* temp = "C:\\Users\\Ann\\AppData\\Local\\Temp";
  const std::string launcher_data(texts::kEnglish.FOLDER_LAUNCHER_DATA);
  const std::string temporary(texts::kEnglish.FOLDER_TEMP);
  struct LauncherCase {
    const char* path;
    const char* temp;
    std::string expected;
  };
  // The cases cover the data folder exactly, with other case and a trailing separator, a path
  // inside it, and one that holds it. They also cover a name that merely shares its prefix
  // ("Launcher-testing"), the temporary rule turned off by an empty folder, a "Temporary" prefix
  // lookalike, and a general Windows rule winning.
  const LauncherCase cases[] = {
      {"D:\\Games\\Telvora", temp, ""},
      {data, temp, launcher_data},
      {"c:\\users\\ann\\appdata\\local\\telvora\\launcher-test\\", temp, launcher_data},
      {"C:\\Users\\Ann\\AppData\\Local\\Telvora\\Launcher-test\\game", temp, launcher_data},
      {"C:\\Users\\Ann\\AppData\\Local\\Telvora", temp, launcher_data},  // holds it
      {"C:\\Users\\Ann\\AppData\\Local\\Telvora\\Launcher-testing", temp, ""},
      {"C:\\Users\\Ann\\AppData\\Local\\Temp\\x", temp, temporary},
      {"C:\\Users\\Ann\\AppData\\Local\\Temp\\x", "", ""},
      {"C:\\Users\\Ann\\AppData\\Local\\Temporary", temp, ""},
      {"C:\\Windows\\x", temp, std::string(texts::kEnglish.FOLDER_WINDOWS)},
  };
  for (const LauncherCase& c : cases) {
    EXPECT_EQ(
        Answer(ClientFolderRules::LauncherFolderProblem(c.path, data, c.temp, kWindowsFolders)),
        c.expected)
        << c.path;
  }
}

// "D:" and "x" break the same rule for different reasons, yet must answer one pointer.
TEST(ClientFolderRulesTest, ARuleAlwaysAnswersTheSameObject) {
  EXPECT_EQ(ClientFolderRules::Problem("D:", kWindowsFolders),
            ClientFolderRules::Problem("x", kWindowsFolders));
  const texts::Sentence* windows = ClientFolderRules::Problem("C:\\Windows", kWindowsFolders);
  ASSERT_NE(windows, nullptr);
  // The shared object still renders each language; here Greek gives the Greek sentence.
  EXPECT_EQ((*windows)(texts::kGreek), texts::kGreek.FOLDER_WINDOWS);
}

TEST(FolderPathTest, WindowsFullPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\a\\b", "C:\\a\\b"},
      {"C:/a//b/", "C:\\a\\b\\"},
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:\\..\\..\\a", "C:\\a"},
      {"C:\\a.\\b", "C:\\a\\b"},
      {"C:\\a..\\b", "C:\\a.\\b"},
      {"C:\\a\\...", "C:\\a\\"},
      {"C:\\a\\b. .", "C:\\a\\b"},
      {"C:\\a\\b \\", "C:\\a\\b \\"},
      {"\\\\server\\share\\a\\..\\..\\b", "\\\\server\\share\\b"},
      {"//server/share/a", "\\\\server\\share\\a"},
      {"\\\\?\\UNC\\server\\share\\a", "\\\\server\\share\\a"},
  };
  for (const auto& [path, full] : cases) {
    EXPECT_EQ(folder_path::FullPath(path, PathForm::kWindows).value_or("<none>"), full) << path;
  }
  // A relative path has no full form, so FullPath answers no value.
  EXPECT_FALSE(folder_path::FullPath("a\\b", PathForm::kWindows));
  // A share root has no trailing separator while a drive root keeps one, which is why Problem
  // strips separators before comparing.
  EXPECT_EQ(folder_path::RootOf("\\\\server\\share\\a", PathForm::kWindows), "\\\\server\\share");
  EXPECT_EQ(folder_path::RootOf("C:\\a", PathForm::kWindows), "C:\\");
}

}  // namespace
}  // namespace kova::core
