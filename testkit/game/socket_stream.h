// Test-only: two connected byte streams over a local socket pair, as the chat client's IPC would
// give them.
#pragma once

#include <memory>
#include <utility>

#include "game/discord_presence.h"

namespace kova::testkit {

std::pair<std::unique_ptr<game::IDiscordStream>, std::unique_ptr<game::IDiscordStream>>
StreamPair();

}  // namespace kova::testkit
