// Changes of a folder's own entries (names, attributes, size, last-write and creation times),
// reported one by one as the platform sees them: inotify on Linux, ReadDirectoryChangesW on
// Windows. Nothing is merged or filtered here.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kova::game {

enum class FolderEventKind {
  kChanged,
  kCreated,
  kDeleted,
  kRenamed,  // name: the new name, old_name: the old one; either is empty when it lies outside
  kLost,     // events were lost (an overflow) or the watch failed: look again
};

struct FolderEvent {
  FolderEventKind kind = FolderEventKind::kChanged;
  std::string name;      // relative to the folder, UTF-8
  std::string old_name;  // kRenamed only
};

// A running watch; destroying it stops the events and waits for a callback in progress, so it
// must not be destroyed from inside its own callback.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
};

// Starts watching `folder` (not its subfolders, and never through a link at the folder itself);
// `on_event` runs on the watch's own thread, in the order of the changes. Throws when the
// watch cannot start.
std::unique_ptr<FolderWatch> StartFolderWatch(const std::filesystem::path& folder,
                                              std::function<void(const FolderEvent&)> on_event);

namespace internal {
// Windows: the start with the watch's thread started by `start_thread` (the tests make it fail).
using ThreadStart = std::function<std::thread(std::function<void()>)>;
std::unique_ptr<FolderWatch> StartFolderWatch(const std::filesystem::path& folder,
                                              std::function<void(const FolderEvent&)> on_event,
                                              const ThreadStart& start_thread);
}  // namespace internal

}  // namespace kova::game
