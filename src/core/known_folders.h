// The folders the system knows for the current user, as UTF-8 texts (empty when it has none).
#pragma once

#include <filesystem>
#include <string>

#include "core/folder_path.h"

namespace kova::core {

// What the client folder rules compare a folder with.
struct KnownFolders {
  PathForm form = PathForm::kWindows;
  std::string program_files{};  // the 64-bit one
  std::string program_files_x86{};
  std::string windows{};
  std::string documents{};
  std::string desktop{};

  // This platform's own (none but the form on POSIX), read once per process.
  static const KnownFolders& Here();
};

namespace known_folders {
// The current user's Start-menu Programs folder; empty when the platform has none.
std::filesystem::path StartMenuPrograms();
// The current user's profile (home) folder; empty when unknown.
std::filesystem::path Profile();
}  // namespace known_folders

}  // namespace kova::core
