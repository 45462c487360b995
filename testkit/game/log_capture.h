// Test-only: a LauncherLog in a fresh folder and the texts it wrote under one category.
#pragma once

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/launcher_log.h"
#include "testkit/updater/test_folder.h"

namespace kova::testkit {

class LogCapture {
 public:
  LauncherLog& Log() { return log_; }

  // The texts of the lines written under `category`, in order.
  std::vector<std::string> Texts(std::string_view category) const {
    std::ifstream in(log_.Path(), std::ios::binary);
    std::vector<std::string> texts;
    const std::string prefix = std::string(category) + ": ";
    for (std::string line; std::getline(in, line);) {
      const std::size_t blank = line.find(' ');
      if (blank == std::string::npos || line.compare(blank + 1, prefix.size(), prefix) != 0) {
        continue;
      }
      texts.push_back(line.substr(blank + 1 + prefix.size()));
    }
    return texts;
  }

 private:
  updater::TestFolder folder_;
  LauncherLog log_{folder_.path()};
};

}  // namespace kova::testkit
