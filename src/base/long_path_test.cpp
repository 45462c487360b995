#include "base/long_path.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kova {
namespace {

// What exists on a made-up drive, by any name the system answers to, and its long name.
const std::map<std::string, std::string> kExisting = {
    {"C:\\PROGRA~2", "C:\\Program Files (x86)"},
    {"C:\\PROGRA~2\\Telvora", "C:\\Program Files (x86)\\Telvora"},
    {"C:\\Program Files (x86)", "C:\\Program Files (x86)"},
    {"C:\\Games", "C:\\Games"},
    {"C:\\GAMES~1", "C:\\Games Folder"},
    {"\\\\server\\share", "\\\\server\\share"},
};

std::optional<std::string> LongNameOf(const std::string& path) {
  const auto found = kExisting.find(path);
  if (found == kExisting.end()) return std::nullopt;
  return found->second;
}

TEST(LongPathForm, EveryExistingPartGetsItsLongName) {
  const struct {
    const char* path;
    const char* long_form;
  } cases[] = {
      {"C:\\PROGRA~2\\Telvora", "C:\\Program Files (x86)\\Telvora"},
      {"C:\\PROGRA~2\\Telvora\\Telvora.exe", "C:\\Program Files (x86)\\Telvora\\Telvora.exe"},
      {"C:\\GAMES~1\\Client\\system", "C:\\Games Folder\\Client\\system"},  // the rest as given
      {"C:\\Games\\Client", "C:\\Games\\Client"},                           // already long
      {"C:\\Missing\\PROGRA~2", "C:\\Missing\\PROGRA~2"},                   // nothing exists
      {"D:\\GAMES~1", "D:\\GAMES~1"},
      {"C:\\", "C:\\"},
      {"C:\\GAMES~1\\", "C:\\GAMES~1\\"},  // a trailing separator is not asked about
      {"\\\\server\\share\\GAMES~1\\x", "\\\\server\\share\\GAMES~1\\x"},
      {"\\\\other\\share\\x", "\\\\other\\share\\x"},
      {"relative\\path", "relative\\path"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LongPathForm(c.path, LongNameOf), c.long_form) << c.path;
  }
  // A server alone is never asked about: that would go out to the network.
  std::vector<std::string> asked;
  LongPathForm("\\\\other\\share\\x", [&](const std::string& path) {
    asked.push_back(path);
    return LongNameOf(path);
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"\\\\other\\share\\x", "\\\\other\\share"}));
}

}  // namespace
}  // namespace kova
