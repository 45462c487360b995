#include "testkit/game/fake_game_client.h"

#include <fstream>
#include <stdexcept>
#include <thread>

#include "testkit/game/guard_client.h"

namespace kova::testkit {
namespace {

std::filesystem::path FakeGameBuilt() {
#ifdef KOVA_FAKE_GAME_PATH
  return KOVA_FAKE_GAME_PATH;
#else
  // Without the built path, building a FakeGameClient throws.
  throw std::runtime_error("this test executable was built without the stand-in game");
#endif
}

}  // namespace

FakeGameClient::FakeGameClient() {
  const std::filesystem::path program = Program();
  std::filesystem::create_directories(program.parent_path());
  // copy_file with default options throws if a program is already at that path.
  std::filesystem::copy_file(FakeGameBuilt(), program);
}

std::filesystem::path FakeGameClient::Program() const {
  return Folder() / std::filesystem::path(game::testing::GameProgramPath());
}

void FakeGameClient::Script(std::string_view lines) const {
  std::ofstream(Program().parent_path() / "fake_game_script.log", std::ios::binary) << lines;
}

std::vector<std::string> FakeGameClient::Report() const {
  std::vector<std::string> lines;
  std::ifstream in(Program().parent_path() / "fake_game_report.log", std::ios::binary);
  // If the game has not written a report yet, the result is empty.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool FakeGameClient::WaitForReport(std::string_view line, std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (const std::string& reported : Report()) {
      // A reported line must equal the given line exactly. The report is checked before the
      // deadline, so even a zero limit checks once.
      if (reported == line) return true;
    }
    if (std::chrono::steady_clock::now() > until) return false;
    // Polls the report every 10 ms until the limit passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void FakeGameClient::Quit(int code) const {
  const auto folder = Program().parent_path();
  { std::ofstream(folder / "fake_game_quit.tmp", std::ios::binary) << code << "\n"; }
  // The code is written to a temporary file and then renamed, so the quit file appears complete in
  // one step.
  std::filesystem::rename(folder / "fake_game_quit.tmp", folder / "fake_game_quit.log");
}

}  // namespace kova::testkit
