// The chat client's local pipes "\\.\pipe\discord-ipc-0" to "-9", tried in turn.
#pragma once

#include <windows.h>

#include <chrono>

#include "game/discord_presence.h"

namespace kova::game {

class DiscordPipes final : public IDiscordTransport {
 public:
  // `wait_each` is how long one pipe is waited for while it does not exist or is busy.
  explicit DiscordPipes(Duration wait_each = std::chrono::seconds(1));

  std::unique_ptr<IDiscordStream> ConnectAsync(const CancelToken& cancel) override;

  // An open pipe handle (overlapped) as a stream; the stream owns and closes it.
  static std::unique_ptr<IDiscordStream> StreamOf(HANDLE pipe);

 private:
  Duration wait_each_;
  TimerService timers_;
};

}  // namespace kova::game
