// Puts the player's own game files right before every game start: a stale run marker is
// removed, Option.ini is brought within the service's limits (or written from the retail default
// when missing or not text) and the shader cache is reset. Nothing else of the folder is touched.
//
//   PlayerGuardResult result = PlayerFileGuard::Run(client_folder);
//   if (result.blocked) ... the game must not start; result.problem says why.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::updater {

struct PlayerGuardResult {
  std::optional<std::string> problem;  // every problem of the run joined with "; "
  std::vector<std::string> option_changes;
  bool blocked = false;
  bool option_replaced = false;  // not plain text: replaced whole by the retail default
  bool option_written = false;   // missing: the retail default was written
  bool shader_reset = false;
  bool marker_removed = false;
  bool marker_blocked = false;  // the block comes from Running.ini, not from Option.ini
};

class PlayerFileGuard {
 public:
  using Path = std::filesystem::path;

  PlayerFileGuard() = delete;

  static constexpr std::uint64_t kOptionCap = 65536;
  static constexpr std::string_view kLinkSentence =
      "a link (reparse point), not the game's own file";

  static PlayerGuardResult Run(const Path& client_folder);

  // Writes bytes over target through `temporary_name` in the client folder's ".kova-update".
  // The caller holds the client folder's update lock, so no update run of another process is
  // using that folder meanwhile.
  static void Replace(const Path& client_folder, const Path& target, std::string_view bytes,
                      std::string_view temporary_name);

  // Platform calls. ClearAttributes clears read-only, hidden and system on a file that exists
  // and is not a link. LinkCount answers a problem text, or none with the file's number of names.
  static void ClearAttributes(const Path& path);
  static std::optional<std::string> LinkCount(const Path& path, std::uint32_t* count);

  // The empty text when there is no marker, none for a stale marker (a plain file with one name),
  // otherwise why the marker blocks the start.
  static std::optional<std::string> MarkerProblem(const Path& path);
};

}  // namespace kova::updater
