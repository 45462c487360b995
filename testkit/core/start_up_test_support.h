// Test-only: what a launcher run left behind, as the start-up tests read it: its log lines
// without their times and the stand-in UI module's record of what the start-up handed it.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kova::core::test_support {

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The log's lines without their times (and without a carriage return).
inline std::vector<std::string> LogLines(const std::filesystem::path& path) {
  std::istringstream in(ReadText(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line.substr(line.find(' ') + 1));
  }
  return lines;
}

// The stand-in module's "key=value" lines; a later line wins.
inline std::map<std::string, std::string> Record(const std::filesystem::path& path) {
  std::istringstream in(ReadText(path));
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto eq = line.find('=');
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

}  // namespace kova::core::test_support
