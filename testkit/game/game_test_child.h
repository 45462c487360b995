// Test-only: the stand-in game program (tools/game_test_child.cpp) and its report.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kova::testkit {

// The built stand-in program; throws when this test executable was built without it.
std::filesystem::path GameTestChildProgram();

struct GameChildReport {
  std::string folder;
  std::vector<std::string> arguments;    // the program's own name first
  std::vector<std::string> environment;  // "name=value", in block order
};

// The report the stand-in wrote to `file`; none when there is none yet.
std::optional<GameChildReport> ReadGameChildReport(const std::filesystem::path& file);

}  // namespace kova::testkit
