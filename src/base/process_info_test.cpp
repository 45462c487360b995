/*
 * Checks the locale-name conversion against a table of names, and checks this process's facts for
 * plausibility rather than exact values.
 */
#include "base/process_info.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/files.h"

namespace kova::process {
namespace {

// es_419 keeps a three-digit region, ru_ru has its case folded to ru-RU, and en_USA loses its
// unusable territory.
TEST(CultureFromLocaleName, ConvertsPosixLocaleNames) {
  const struct {
    const char* locale;
    const char* culture;
  } cases[] = {
      {"pt_BR.UTF-8", "pt-BR"}, {"de_DE@euro", "de-DE"}, {"en_US", "en-US"},
      {"fr", "fr"},             {"C", "en-US"},         {"POSIX", "en-US"},
      {"C.UTF-8", "en-US"},     {"es_419.UTF-8", "es-419"}, {"ast_ES", "ast-ES"},
      {"ru_ru", "ru-RU"},       {"", ""},               {"x", ""},
      {"../../etc", ""},        {"en_USA", "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CultureFromLocaleName(c.locale), c.culture) << c.locale;
  }
}

TEST(ProcessInfo, DescribesThisProcess) {
  const std::filesystem::path exe = ExecutablePath();
  EXPECT_TRUE(exe.is_absolute()) << exe;
  // rfind at position 0 can only match at the start, so this checks the stem begins with the test
  // binary's name.
  EXPECT_EQ(exe.stem().string().rfind("kova_base_tests", 0), 0u) << exe;
  EXPECT_EQ(files::StatNoFollow(exe)->type, files::EntryType::kFile);

  const auto now = std::chrono::system_clock::now();
  const auto started = StartTime();
  // The upper bound leaves room because StartTime reaches the clock by another route than
  // system_clock::now.
  EXPECT_LE(started, now + std::chrono::seconds(2));
  EXPECT_GT(started, now - std::chrono::hours(1));

  EXPECT_TRUE(std::regex_match(UiCultureName(), std::regex("[a-z]{2,3}(-[A-Z]{2}|-[0-9]{3})?")))
      << UiCultureName();
  EXPECT_TRUE(TempFolder().is_absolute()) << TempFolder();
  // Empty is allowed: LocalAppDataFolder gives nothing when the platform has no such folder.
  EXPECT_TRUE(LocalAppDataFolder().empty() || LocalAppDataFolder().is_absolute());
  (void)IsElevated();
  (void)UserName();
}

}  // namespace
}  // namespace kova::process
