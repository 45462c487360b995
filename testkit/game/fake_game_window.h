// The fake game's main window: on Windows a window of the game's viewport class with its own
// title ("Game") and the system's application icon, as the game opens it, which shows its title,
// its icons and the heartbeats the game got; elsewhere nothing.
#pragma once

#include <functional>
#include <string>

namespace kova::testkit {

// Opens the window on a thread of its own, which pumps its messages until the process ends.
// `report` gets "window" once it is shown, then "TITLE <title>" for each new title and "ICONS
// set" once both its icons are no longer its own ("ICONS own" if they come back), and "SHOWN
// <what it shows>" each time the window on the screen shows something new (a screenshot taken
// then shows it).
void OpenFakeGameWindow(std::function<void(const std::string&)> report);

// One more heartbeat from the launcher, which the window shows (any thread).
void CountFakeGameBeat();

}  // namespace kova::testkit
