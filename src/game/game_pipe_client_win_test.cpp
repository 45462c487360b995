// The guard's side of the Windows pipe, for the shared pipe tests.
#include <windows.h>

#include "testkit/game/guard_client.h"

namespace kova::game::testing {

PipeUnderTest MakeSystemPipe(const std::string& name) {
  PipeUnderTest pipe;
  pipe.server = CreateGamePipe(name);
  pipe.connect = [name] { return ConnectGuardClient(name); };
  pipe.client_process_id = CurrentProcessId();
  return pipe;
}

std::uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace kova::game::testing
