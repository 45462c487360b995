#include <gtest/gtest.h>

#include <fstream>

#include "base/path_text.h"
#include "base/text.h"
#include "core/launcher_settings.h"
#include "testkit/updater/test_folder.h"
#include "texts/languages.h"
// After the texts, whose keys include names windows.h defines as macros (DELETE).
#include "testkit/platform/short_name_win.h"

namespace kova::core {
namespace {

using testkit::ShortName;

std::string Escaped(const std::string& path) {
  std::string out;
  for (const char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// A folder read from the settings in its 8.3 form is judged and kept in its long form: an alias
// inside Program Files is refused like the folder itself, and another is taken by its long name.
TEST(LauncherSettingsWinTest, AFolderReadInItsShortFormIsTakenInItsLongForm) {
  updater::TestFolder folder;
  const std::string chosen = Utf8Of(folder.MakeFolder("A Long Game Folder"));
  wchar_t program_files[MAX_PATH];
  ASSERT_NE(GetEnvironmentVariableW(L"ProgramFiles", program_files, MAX_PATH), 0u);
  const struct {
    std::string long_name;
    std::string taken;  // "" when refused
  } cases[] = {
      {chosen + "\\Client", chosen + "\\Client"},
      {text::WideToUtf8(program_files) + "\\Telvora", ""},
  };
  for (const auto& c : cases) {
    const std::string parent = c.long_name.substr(0, c.long_name.find_last_of('\\'));
    const std::string alias = ShortName(parent);
    ASSERT_NE(alias, parent) << "the system made no alias for " << parent;
    const std::string given = alias + c.long_name.substr(parent.size());
    const std::filesystem::path base = folder.MakeFolder("per-user");
    std::ofstream(base / "settings.json", std::ios::binary)
        << "{\"client_folder\":\"" << Escaped(given) << "\",\"folder_chosen\":true}";
    LauncherSettings settings(base, folder.path() / "Telvora.exe");
    std::vector<texts::Sentence> notices;
    settings.Load(notices);
    EXPECT_EQ(settings.ClientFolder(), c.taken.empty() ? Utf8Of(folder.path()) : c.taken) << given;
    EXPECT_EQ(notices.size(), c.taken.empty() ? 1u : 0u) << given;
  }
}

}  // namespace
}  // namespace kova::core
