// Test-only: the guard's end of a game pipe, as the stand-in games and the pipe tests use it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "testkit/game/game_pipe_test_client.h"

namespace kova::game::testing {

// Connects to the launcher's pipe of that name (LaunchToken::PipeName); throws when it cannot.
std::unique_ptr<TestPipeClient> ConnectGuardClient(const std::string& pipe_name);
// The calling process's id, as the launcher's pipe reports its client.
std::uint32_t GuardProcessId();
// The game program's path inside a client folder: "system/l2.run", or "system/L2.exe" on Windows.
const char* GameProgramPath();

}  // namespace kova::game::testing
