#include "game/elevated_start.h"

namespace kova::game {

StartResult ShellElevatedStart::StartOnStaThread(const StartRequest&) {
  return StartResult::Failed(38, "not built yet");
}

}  // namespace kova::game
