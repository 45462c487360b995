/*
 * Tests the environment-driven POSIX answers: the order in which locale variables pick the UI
 * culture, and which folder variables are accepted or ignored. ScopedEnv puts every touched
 * variable back when it goes out of scope.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "base/process_info.h"

namespace kova::process {
namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  void Set(const std::string& name, const char* value) {
    // Only the first Set of a name records its value, so later Sets in the same scope never
    // replace the value to restore.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    // Restoring goes through Set; each name is already in saved_, so the map is not changed while
    // it is walked.
    for (const auto& [name, value] : saved_) Set(name, value ? value->c_str() : nullptr);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ProcessInfoPosix, UiCultureFollowsTheLocaleVariablesInOrder) {
  // The second row shows empty and unusable LANGUAGE entries skipped; the fourth shows empty
  // variables skipped in favour of LC_MESSAGES.
  const struct {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* culture;
  } cases[] = {
      {"pt_BR:pt", "de_DE.UTF-8", nullptr, "fr_FR", "pt-BR"},
      {":bad!:es_MX", nullptr, nullptr, "fr_FR", "es-MX"},
      {nullptr, "de_DE.UTF-8", "it_IT", "fr_FR", "de-DE"},
      {"", "", "it_IT.UTF-8", "fr_FR", "it-IT"},
      {nullptr, nullptr, nullptr, "nl_NL.UTF-8", "nl-NL"},
      {nullptr, nullptr, nullptr, "C", "en-US"},
      {nullptr, nullptr, nullptr, nullptr, "en-US"},
  };
  for (const auto& c : cases) {
    // A fresh ScopedEnv per row, so each case starts from the environment the test found and a
    // null column unsets its variable.
    ScopedEnv env;
    env.Set("LANGUAGE", c.language);
    env.Set("LC_ALL", c.lc_all);
    env.Set("LC_MESSAGES", c.lc_messages);
    env.Set("LANG", c.lang);
    EXPECT_EQ(UiCultureName(), c.culture) << c.culture;
  }
}

TEST(ProcessInfoPosix, FoldersFromTheEnvironment) {
  ScopedEnv env;
  env.Set("XDG_DATA_HOME", "/data/home");
  env.Set("HOME", "/home/player");
  // A relative TMPDIR is ignored, so TempFolder falls back to /tmp.
  env.Set("TMPDIR", "relative");
  EXPECT_EQ(LocalAppDataFolder(), "/data/home");
  EXPECT_EQ(TempFolder(), "/tmp");
  env.Set("XDG_DATA_HOME", "relative/is/ignored");
  env.Set("TMPDIR", "/var/tmp");
  EXPECT_EQ(LocalAppDataFolder(), "/home/player/.local/share");
  EXPECT_EQ(TempFolder(), "/var/tmp");
  // With HOME unset and XDG_DATA_HOME relative there is nothing to build on, so the folder is
  // empty.
  env.Set("HOME", nullptr);
  EXPECT_EQ(LocalAppDataFolder(), "");
}

}  // namespace
}  // namespace kova::process
