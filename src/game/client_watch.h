// What the running game's session watches in the client folder: the player's
// "system/Option.ini" (a value the game's own options menu cannot set) and lock-rule files
// that the release does not list.
//
//   ClientWatch watch(client_folder, manifest, timers);
//   auto running = watch.Watch(client_folder / "system", [&] { StartQuietCheck(); });
//   std::string problem = watch.OptionProblem();              // empty: legal, missing or
//   unreadable watch.Delay(watch.RecheckDelay, token);                   // before the second
//   reading
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/timer_service.h"
#include "game/folder_watch.h"
#include "updater/documents/manifest.h"

namespace kova::game {

class ClientWatch {
 public:
  using DelayFunction = std::function<void(Duration, const CancelToken&)>;
  using WatchFunction = std::function<std::unique_ptr<FolderWatch>(const std::filesystem::path&,
                                                                   std::function<void()>)>;

  static constexpr std::uint64_t kMaxOptionBytes = 65'536;

  // No check and no file access. The default Delay waits on `timers`, which must outlive it.
  ClientWatch(std::filesystem::path client_folder, updater::Manifest manifest,
              TimerService& timers);

  const std::filesystem::path& ClientFolder() const { return client_folder_; }
  const updater::Manifest& Manifest() const { return manifest_; }

  // A timed wait; OperationCancelled as soon as the token is cancelled.
  DelayFunction Delay;
  // Starts the watch of a folder; none when the folder does not exist. Default: WatchFolder.
  WatchFunction Watch = &ClientWatch::WatchFolder;
  // The wait before an illegal Option.ini is read a second time.
  Duration RecheckDelay = std::chrono::seconds(1);

  // Empty when Option.ini is legal, missing or cannot be read; otherwise what is wrong with it.
  std::string OptionProblem() const;
  // Empty when no lock-rule file appeared that the release does not list; else the problem.
  std::string Unknown() const;

  // Calls `on_change` for every change, creation or rename (old or new name) of Option.ini in
  // `folder`, and when events were lost; a deletion raises nothing. None when the folder does
  // not exist.
  static std::unique_ptr<FolderWatch> WatchFolder(const std::filesystem::path& folder,
                                                  std::function<void()> on_change);
  // Whether one event of the folder is a notice for Option.ini.
  static bool Notices(const FolderEvent& event);
  static bool IsOption(std::string_view name);

 private:
  std::filesystem::path client_folder_;
  updater::Manifest manifest_;
};

}  // namespace kova::game
