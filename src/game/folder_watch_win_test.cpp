#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "game/folder_watch.h"
#include "testkit/updater/test_folder.h"

namespace kova::game {
namespace {

// Whether a handle on the folder is still open somewhere: an opener that shares nothing is
// refused while one is.
bool FolderHeld(const std::filesystem::path& folder) {
  const HANDLE handle = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(handle);
  return false;
}

TEST(FolderWatchWinTest, AThreadThatCannotStartLeavesNoReadAndNoHandle) {
  updater::TestFolder client;
  const std::filesystem::path folder = client.MakeFolder("system");
  {
    const auto watch = StartFolderWatch(folder, [](const FolderEvent&) {});
    EXPECT_TRUE(FolderHeld(folder));
  }
  EXPECT_FALSE(FolderHeld(folder));
  EXPECT_THROW(internal::StartFolderWatch(
                   folder, [](const FolderEvent&) {},
                   [](std::function<void()>) -> std::thread {
                     throw std::system_error(
                         std::make_error_code(std::errc::resource_unavailable_try_again));
                   }),
               std::system_error);
  EXPECT_FALSE(FolderHeld(folder));
  // A change after the failed start lands in no freed buffer; a new watch sees it.
  bool seen = false;
  std::mutex mutex;
  std::condition_variable changed;
  const auto watch = StartFolderWatch(folder, [&](const FolderEvent& event) {
    std::lock_guard lock(mutex);
    seen = seen || event.name == "new.txt";
    changed.notify_all();
  });
  client.Touch("system/new.txt", "x");
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return seen; });
}

}  // namespace
}  // namespace kova::game
