/*
 * Gets the current user's default environment on Windows. It opens this process's token, has
 * CreateEnvironmentBlock build the user's block from it, and parses that block with Read. Block
 * and token are released on each path out.
 */
#include <userenv.h>
#include <windows.h>

#include <string>

#include "game/game_environment.h"

namespace kova::game {

std::vector<EnvironmentVariable> GameEnvironment::ForThisUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_QUERY,
                        &token)) {
    const DWORD error = GetLastError();
    // The system's error code is carried as Error.
    throw GameEnvironmentException(static_cast<int>(error),
                                   "OpenProcessToken failed with error " + std::to_string(error));
  }
  void* block = nullptr;
  // FALSE: the user's default variables, not this process's environment.
  if (!CreateEnvironmentBlock(&block, token, FALSE)) {
    const DWORD error = GetLastError();
    CloseHandle(token);
    throw GameEnvironmentException(
        static_cast<int>(error),
        "CreateEnvironmentBlock failed with error " + std::to_string(error));
  }
  // Read can throw on the size limit or a broken entry. Both branches free the block and close the
  // token.
  try {
    auto variables = Read(static_cast<const char16_t*>(block));
    DestroyEnvironmentBlock(block);
    CloseHandle(token);
    return variables;
  } catch (...) {
    DestroyEnvironmentBlock(block);
    CloseHandle(token);
    throw;
  }
}

}  // namespace kova::game
