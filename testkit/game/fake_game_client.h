// Test-only: a client folder whose game program is the stand-in game (tools/fake_game.cpp), and
// the files through which a test tells it how to behave and reads what it received.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/updater/test_folder.h"

namespace kova::testkit {

class FakeGameClient {
 public:
  // A fresh client folder with the stand-in installed as its game program.
  FakeGameClient();

  const std::filesystem::path& Folder() const { return folder_.path(); }
  // The full path of the installed game program.
  std::filesystem::path Program() const;
  // The script the game reads when it starts (see tools/fake_game.cpp).
  void Script(std::string_view lines) const;
  // The lines the game reported so far.
  std::vector<std::string> Report() const;
  // Waits until the game reported `line`; false after `limit`.
  bool WaitForReport(std::string_view line,
                     std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Ends the game with `code`.
  void Quit(int code) const;

 private:
  updater::TestFolder folder_;
};

}  // namespace kova::testkit
