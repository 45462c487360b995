// Stands in for the game client and its guard in the game session tests. It reads the "-kova="
// argument, connects to the launcher's pipe and speaks the guard's side of the handshake. How it
// behaves is written in "fake_game_script.log" beside the program (a ".log" name, which the
// launcher's file rules leave alone); what it received goes, one line each, to
// "fake_game_report.log" beside it. A "fake_game_quit.log" that appears beside it, holding an
// exit code, ends it with that code at once.
//
// Script lines ("key value..."; unknown keys are ignored):
//   connect never | connect late <ms> | exit-before-connect <code>
//   hello wrong-nonce | hello other-pid | hello junk | hello oversized | hello held
//   die-after-hello <code>       crash after HELLO, before HELD
//   protocol <n>                 the guard protocol of HELLO (4)
//   held <a> <b>                 HELD's counts (0 0); "held never" sends none
//   loginack <a>                 the answer to LOGIN (0)
//   kill ignore | kill-exit <code>
//   option <text> | option big   writes Option.ini beside it after RELEASED (big: 70000 bytes)
//   exit-after-handshake <code>
//   window                       opens the game's main window (Windows only; see
//                                testkit/game/fake_game_window.h)
//   stop-reading                 reads nothing more after RELEASED (reports "stopped reading")
// Report lines: "connected", "WELCOME <a> <b>", "RELEASED <a> <b>", "WORLD <a>", "LOGIN",
// "BEAT", "KILL", "closed", "stopped reading"; with a window "window", "TITLE <title>",
// "ICONS set", "ICONS own", "SHOWN <what the window shows>".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process_info.h"
#include "wire/frame.h"
#include "wire/launch_token.h"
#include "wire/pipe_protocol.h"
#include "wire/wire_layout.h"
#include "testkit/game/fake_game_window.h"
#include "testkit/game/guard_client.h"

namespace {

using kova::game::Frame;
using kova::game::FrameType;
using kova::game::LaunchNonce;
using kova::game::PipeProtocol;
using kova::game::WireLayout;

std::filesystem::path Beside(const char* name) {
  return kova::process::ExecutablePath().parent_path() / name;
}

std::map<std::string, std::string> ReadScript() {
  std::map<std::string, std::string> script;
  std::ifstream in(Beside("fake_game_script.log"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) {
      script[line] = "";
    } else {
      script[line.substr(0, blank)] = line.substr(blank + 1);
    }
  }
  return script;
}

std::mutex report_mu;

void Report(const std::string& line) {
  std::lock_guard lock(report_mu);
  std::ofstream out(Beside("fake_game_report.log"), std::ios::app | std::ios::binary);
  out << line << "\n";
}

[[noreturn]] void Exit(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

std::optional<int> QuitCode() {
  std::ifstream in(Beside("fake_game_quit.log"));
  int code = 0;
  if (in >> code) return code;
  return std::nullopt;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::uint8_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  return static_cast<std::uint8_t>(c - 'a' + 10);
}

}  // namespace

int main(int argc, char** argv) {
  // The quit file ends the game whatever it is doing.
  std::thread([] {
    for (;;) {
      if (std::optional<int> code = QuitCode()) Exit(*code);
      SleepMs(10);
    }
  }).detach();

  const WireLayout& layout = WireLayout::Current();
  std::string token;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(layout.ArgumentPrefix(), 0) == 0)
      token = arg.substr(layout.ArgumentPrefix().size());
  }
  if (token.size() < 33) {
    Report("no token");
    Exit(7701);
  }
  LaunchNonce nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) {
    nonce[i] = static_cast<std::uint8_t>(HexDigit(token[2 * i]) << 4 | HexDigit(token[2 * i + 1]));
  }
  const std::uint32_t launcher_pid =
      static_cast<std::uint32_t>(std::strtoul(token.c_str() + 33, nullptr, 10));
  (void)launcher_pid;

  std::map<std::string, std::string> script = ReadScript();
  const auto has = [&](const std::string& key) { return script.count(key) != 0; };
  const auto number = [&](const std::string& key, long fallback) {
    return has(key) ? std::strtol(script[key].c_str(), nullptr, 10) : fallback;
  };

  if (has("window")) kova::testkit::OpenFakeGameWindow(&Report);
  if (has("exit-before-connect")) Exit(static_cast<int>(number("exit-before-connect", 0)));
  if (script["connect"] == "never") {
    for (;;) SleepMs(1000);
  }
  if (script["connect"].rfind("late ", 0) == 0) {
    SleepMs(std::atoi(script["connect"].c_str() + 5));
  }

  std::unique_ptr<kova::game::testing::TestPipeClient> pipe;
  try {
    pipe =
        kova::game::testing::ConnectGuardClient(kova::game::LaunchToken::PipeName(nonce, layout));
  } catch (const std::exception& e) {
    Report(std::string("connect failed: ") + e.what());
    Exit(7702);
  }
  Report("connected");
  const auto send = [&](FrameType type, std::uint32_t a, std::uint32_t b, const LaunchNonce& with) {
    pipe->Write(PipeProtocol::Encode(Frame(type, a, b, with), layout));
  };
  const auto read = [&]() -> std::optional<Frame> {
    for (;;) {
      std::optional<std::vector<std::uint8_t>> bytes = pipe->Read();
      if (!bytes) {
        Report("closed");
        return std::nullopt;
      }
      std::optional<Frame> frame;
      std::string problem;
      if (PipeProtocol::TryDecode(*bytes, static_cast<std::int64_t>(bytes->size()), layout, frame,
                                  problem)) {
        return frame;
      }
      if (PipeProtocol::TryDecodeBeat(*bytes, static_cast<std::int64_t>(bytes->size()), layout,
                                      frame, problem)) {
        Report("BEAT");
        kova::testkit::CountFakeGameBeat();
        continue;
      }
      // The decoder takes only what a guard may send; the launcher's own frames are read here.
      if (bytes->size() == 32 && PipeProtocol::HasMagic(*bytes, layout)) {
        const auto word = [&](int offset) {
          std::uint32_t value = 0;
          for (int i = 3; i >= 0; --i) value = value << 8 | (*bytes)[offset + i];
          return value;
        };
        if (word(layout.TypeOffset()) == layout.WireType(FrameType::World)) {
          Report("WORLD " + std::to_string(word(layout.AOffset())));
          continue;
        }
      }
      if (bytes->size() == static_cast<std::size_t>(layout.LoginLength())) {
        Report("LOGIN");
        send(FrameType::LoginAck, static_cast<std::uint32_t>(number("loginack", 0)), 0, nonce);
        continue;
      }
      Report("unreadable " + std::to_string(bytes->size()) + ": " + problem);
    }
  };

  const std::uint32_t pid = kova::game::testing::GuardProcessId();
  const std::uint32_t protocol = static_cast<std::uint32_t>(number("protocol", 4));
  const std::string hello = script["hello"];
  if (hello == "wrong-nonce") {
    LaunchNonce other = nonce;
    other[0] ^= 0xFF;
    send(FrameType::Hello, pid, protocol, other);
  } else if (hello == "other-pid") {
    send(FrameType::Hello, pid + 1, protocol, nonce);
  } else if (hello == "junk") {
    const std::vector<std::uint8_t> junk(32, 0x5A);
    pipe->Write(junk);
  } else if (hello == "oversized") {
    std::vector<std::uint8_t> big =
        PipeProtocol::Encode(Frame(FrameType::Hello, pid, protocol, nonce), layout);
    big.resize(200, 0);
    pipe->Write(big);
  } else if (hello == "held") {
    send(FrameType::Held, 0, 0, nonce);
  } else {
    send(FrameType::Hello, pid, protocol, nonce);
  }
  if (has("die-after-hello")) Exit(static_cast<int>(number("die-after-hello", 0)));

  std::optional<Frame> welcome = read();
  if (!welcome) Exit(7702);
  Report("WELCOME " + std::to_string(welcome->A()) + " " + std::to_string(welcome->B()));
  if (script["held"] != "never") {
    std::istringstream counts(script["held"]);
    std::uint32_t a = 0, b = 0;
    counts >> a >> b;
    send(FrameType::Held, a, b, nonce);
  }

  bool ignore_kill = script["kill"] == "ignore";
  for (;;) {
    std::optional<Frame> frame = read();
    if (!frame) {
      // The launcher went away: play on until told to quit.
      for (;;) SleepMs(1000);
    }
    switch (frame->Type()) {
      case FrameType::Released:
        Report("RELEASED " + std::to_string(frame->A()) + " " + std::to_string(frame->B()));
        if (has("option")) {
          std::ofstream out(Beside("Option.ini"), std::ios::binary | std::ios::trunc);
          out << (script["option"] == "big" ? std::string(70000, ';') : script["option"]);
        }
        if (has("exit-after-handshake")) Exit(static_cast<int>(number("exit-after-handshake", 0)));
        if (has("stop-reading")) {
          // A guard that hangs: the launcher's writes fill the pipe.
          Report("stopped reading");
          for (;;) SleepMs(1000);
        }
        break;
      case FrameType::Kill:
        Report("KILL");
        if (!ignore_kill) Exit(static_cast<int>(number("kill-exit", 0)));
        break;
      default:
        Report("frame " + frame->ToString());
        break;
    }
  }
}
