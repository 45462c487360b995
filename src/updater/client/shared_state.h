// The update run's shared-folder step: decides once whether a client folder holds the player's
// own top-level entries and from then on keeps the marker ".kova-shared" and its copy in the
// client's state folder restoring each other.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "updater/documents/ordinal.h"

namespace kova::updater {

class LauncherFiles;
class LocalState;

// The player's entries, or none when the folder is not shared. Throws FolderCollisionException
// (nothing written) when, at the first run, player entries stand where the game's folders go.
// `note` receives the step's log lines.
std::optional<OrdinalSet> SharedState(const std::filesystem::path& client_folder, LocalState& state,
                                      const LauncherFiles* files,
                                      const std::function<void(const std::string&)>& note);

}  // namespace kova::updater
