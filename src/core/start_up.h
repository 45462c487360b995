// The start-up after the command line: the player's settings, the log and its first lines, then
// the earlier installer's traces.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/launcher_log.h"
#include "core/launcher_settings.h"
#include "ui/texts/sentence.h"

namespace kova::core {

class StartUp {
 public:
  struct Opened {
    std::unique_ptr<LauncherSettings> settings;
    std::unique_ptr<LauncherLog> log;
    std::vector<texts::Sentence> notices;
  };

  // Loads the settings of the per-user folder, opens the log there and writes the "channel",
  // "stage" and "language" lines.
  static Opened Open(const std::filesystem::path& per_user_folder,
                     const std::filesystem::path& exe_path);

  // This process's start with the accepted pack (or none); returns the exit code.
  static int Run(const std::optional<std::filesystem::path>& pack);

  // The process's start time as "yyyy-MM-ddTHH:mm:ss.fffZ", or "unknown".
  static std::string ProcessStart();
};

}  // namespace kova::core
