// No elevation prompt here: the registration child runs as the same user, through the process
// starter; the TPM device's own permissions decide what it may do.
#include "game/elevated_start.h"

namespace kova::game {

StartResult ShellElevatedStart::StartOnStaThread(const StartRequest& request) {
  StartResult result =
      InvokerGameStart::Start({request.file, request.arguments, request.directory});
  // The shell's start has no token text.
  result.token.clear();
  return result;
}

}  // namespace kova::game
