// The guard's side of a game pipe in tests, for each kind of pipe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "game/game_pipe.h"

namespace kova::game::testing {

class TestPipeClient {
 public:
  virtual ~TestPipeClient() = default;
  virtual void Write(std::span<const std::uint8_t> message) = 0;
  // The next whole message; none when the server closed the pipe.
  virtual std::optional<std::vector<std::uint8_t>> Read() = 0;
  virtual void Close() = 0;
};

struct PipeUnderTest {
  std::unique_ptr<IGamePipe> server;
  std::function<std::unique_ptr<TestPipeClient>()> connect;
  std::uint32_t client_process_id = 0;
};

// A fresh, unique pipe name of the launch-token form.
std::string UniquePipeName();
// The platform's pipe and a client that connects to it from this process.
PipeUnderTest MakeSystemPipe(const std::string& name);
std::uint32_t CurrentProcessId();

}  // namespace kova::game::testing
