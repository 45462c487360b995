// The client folder's update lock, ".kova-update.lock": runs on one client folder exclude each
// other across processes. Held for the locked part of a run and released by destruction.
#pragma once

#include <filesystem>

#include "base/files.h"

namespace kova::updater {

class UpdateLock {
 public:
  static constexpr const char* kName = ".kova-update.lock";

  // UpdateFailedException "another launcher is updating this client right now" while another
  // holds it; ClientFolderDeniedException "this Windows account may not write in the client
  // folder (another account's narrowed folder)" when access is denied. Never waits.
  static UpdateLock Take(const std::filesystem::path& client_folder);

 private:
  explicit UpdateLock(files::LockFile lock) : lock_(std::move(lock)) {}
  files::LockFile lock_;
};

}  // namespace kova::updater
