// Test-only: a fresh folder under the system's temporary folder, removed with its contents.
#pragma once

#include <filesystem>

#include "base/path_text.h"
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace kova::updater {

class TestFolder {
 public:
  TestFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("kova-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Creates a file (and its folders) at a "/"-separated path inside the folder.
  std::filesystem::path Touch(std::string_view relative, std::string_view content = "x") const {
    const auto file = path_ / PathFromUtf8(relative);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  // A link to a folder; false where the platform refuses it (Windows without the privilege).
  static bool TryFolderLink(const std::filesystem::path& target,
                            const std::filesystem::path& link) {
    std::error_code error;
    std::filesystem::create_directory_symlink(target, link, error);
    return !error;
  }
  std::filesystem::path MakeFolder(std::string_view relative) const {
    const auto folder = path_ / PathFromUtf8(relative);
    std::filesystem::create_directories(folder);
    return folder;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kova::updater
