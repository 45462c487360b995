// Whether the launcher may update itself in this process (as the player, never elevated, from a
// folder of the player's own), the version compiled into it, and the start-time step of the
// self-update made safe for the start: its failures become log lines, its outcomes notices.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/launcher_log.h"
#include "texts/sentence.h"
#include "updater/selfupdate/self_update_applier.h"

namespace kova::core {

class SelfUpdateGate {
 public:
  using Path = std::filesystem::path;
  // A reason why a folder is not a game folder of the player's own, or none.
  using PlaceProbe = std::function<std::optional<std::string>(const Path& folder)>;

  static constexpr std::int64_t kMaxVersion = 9'007'199'254'740'991;  // 2^53 - 1

  // The compiled-in launcher version; 0 (self-update off) when there is none that parses.
  static std::int64_t RunningVersion();
  // 1 to 2^53 - 1 in plain decimal digits; 0 for anything else.
  static std::int64_t ParseVersion(std::string_view text);

  static std::optional<std::string> WhyNotHere();
  static std::optional<std::string> WhyNot(bool windows, bool elevated, std::int64_t version,
                                           const Path& exe_path, const Path& local_app_data,
                                           const Path& temp_folder, const PlaceProbe& probe);
  static std::optional<std::string> PlaceProblem(const Path& exe_path, const Path& local_app_data,
                                                 const Path& temp_folder, const PlaceProbe& probe);

  // The start-time step; its notice joins `notices`. None when the step failed (logged).
  static std::optional<updater::StartDecision> RunAtStart(
      const updater::SelfUpdateApplyOptions& options, LauncherLog& log,
      std::vector<texts::Sentence>& notices);
  static std::optional<texts::Sentence> NoticeFor(const updater::StartDecision& decision);
  // Writes this version's start marker; a failure is logged.
  static void MarkStarted(const updater::SelfUpdateApplyOptions& options, LauncherLog& log);

 private:
  static bool OnWindows();
};

}  // namespace kova::core
