/*
 * On Windows, returns the current user's security identifier text as game::CurrentUserSid gives
 * it.
 */
#include "core/launcher_settings.h"
#include "game/game_pipe_win.h"

namespace kova::core {

std::string CurrentUserSidText() { return game::CurrentUserSid(); }

}  // namespace kova::core
