// The start-up after the command line: the player's settings, the log and its first lines, the
// self-update decision and its start-time step, the earlier installer's traces, the UI module
// written out and loaded, and the hand-over to its entry.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/launcher_log.h"
#include "core/launcher_settings.h"
#include "core/ui_entry.h"
#include "texts/sentence.h"
#include "updater/selfupdate/self_update_applier.h"

namespace kova::core {

class StartUp {
 public:
  static constexpr int kModuleRefused = 3;
  static constexpr std::string_view kUiModule = "KovaUi";

  struct Opened {
    std::unique_ptr<LauncherSettings> settings;
    std::unique_ptr<LauncherLog> log;
    std::vector<texts::Sentence> notices;
  };

  // What the start-up decided, handed to the UI module's entry.
  // The launcher's own file as the process's entry found it, before anything else ran.
  struct Image {
    std::filesystem::path path;                  // empty when unknown
    std::optional<files::FileIdentity> identity;  // none when it could not be read
  };

  struct Decided {
    std::filesystem::path exe_path;
    std::optional<files::FileIdentity> exe_identity;
    std::optional<std::filesystem::path> pack;
    std::optional<std::string> self_update_off;  // the reason; none: self-update is on
    std::int64_t running_version = 0;
    bool staged_waiting = false;
    bool preflight_due = false;
    std::optional<updater::StartDecision> decision;
  };

  // Loads the settings of the per-user folder, opens the log there and writes the "channel",
  // "stage" and "language" lines.
  static Opened Open(const std::filesystem::path& per_user_folder,
                     const std::filesystem::path& exe_path);

  // The executable's path and the identity of its file; the executable's entry takes it first.
  static Image ImageAtStart();
  static Image ImageOf(const std::filesystem::path& exe_path);

  // This process's start with the accepted pack (or none) and the image found at the entry;
  // returns the exit code.
  static int Run(const std::optional<std::filesystem::path>& pack, const Image& image);

  // The process's start time as "yyyy-MM-ddTHH:mm:ss.fffZ", or "unknown".
  static std::string ProcessStart();

  // The plain values of the UI module's entry; they point into `storage`, which must outlive
  // the call.
  struct EntryStorage;
  static KovaUiStart EntryValues(const Opened& opened, const Decided& decided,
                                 EntryStorage& storage);

  // The error box of a start that cannot go on (on Linux: standard error and the log).
  static void ShowError(const std::string& text, LauncherLog& log);
};

struct StartUp::EntryStorage {
  std::deque<std::string> texts;  // grows without moving what it holds
  std::vector<std::vector<KovaUiText>> notice_texts;
  std::vector<KovaUiNotice> notices;
  KovaUiStartDecision decision{};
  KovaUiFileIdentity exe_identity{};
};

}  // namespace kova::core
