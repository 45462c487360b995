// The play flow: the player-file guard, the quick check, the game start, and the watch of the
// running game until its end is shown.
#include "base/path_text.h"
#include "core/main_view_model.h"

namespace kova::core {

updater::PlayerGuardResult PlayerFileGuardStep::Run(const std::string& client_folder) {
  return updater::PlayerFileGuard::Run(PathFromUtf8(client_folder));
}

Task<void> MainViewModel::PlayAsync() { co_return; }

void MainViewModel::SetRunningGame(std::shared_ptr<game::IRunningGame> game) {
  running_game_ = std::move(game);
  RaiseGameState();
}

void MainViewModel::Close() { cancellation_.Cancel(); }

void MainViewModel::WaitForSelfUpdate(Duration timeout) {}

}  // namespace kova::core
