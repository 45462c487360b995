#include "testkit/game/game_test_child.h"

#include <fstream>
#include <stdexcept>

namespace kova::testkit {

std::filesystem::path GameTestChildProgram() {
#ifdef KOVA_GAME_TEST_CHILD_PATH
  return KOVA_GAME_TEST_CHILD_PATH;
#else
  throw std::runtime_error("this test executable was built without the stand-in game");
#endif
}

std::optional<GameChildReport> ReadGameChildReport(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // An absent or unreadable file means no report yet.
  if (!in) return std::nullopt;
  GameChildReport report;
  std::string line;
  while (std::getline(in, line)) {
    // Lines with other prefixes are skipped, and a repeated cwd= line keeps the last one.
    if (line.starts_with("cwd=")) report.folder = line.substr(4);
    if (line.starts_with("arg=")) report.arguments.push_back(line.substr(4));
    if (line.starts_with("env=")) report.environment.push_back(line.substr(4));
  }
  return report;
}

}  // namespace kova::testkit
