/*
 * Both calls do nothing here, so no window opens and no beat counts.
 */
#include "testkit/game/fake_game_window.h"

namespace kova::testkit {

void OpenFakeGameWindow(std::function<void(const std::string&)>) {}

void CountFakeGameBeat() {}

}  // namespace kova::testkit
