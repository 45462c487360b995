// Test-only: a fresh folder under the system's temporary folder, removed with its contents.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "base/path_text.h"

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
    // Never std::filesystem::remove_all, which may walk into a junction's target.
    Remove(path_);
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
  // A link to a folder (on Windows a junction where no symbolic link can be made), or to a
  // file; empty on success, else why none could be made. (test_folder.cpp, which keeps
  // <windows.h> and its macros away from the tests.)
  static std::string FolderLink(const std::filesystem::path& target,
                                const std::filesystem::path& link);
  static std::string FileLink(const std::filesystem::path& target,
                              const std::filesystem::path& link);
  // Marks a file read-only (the Windows attribute, or the POSIX permission bits).
  static void MakeReadOnly(const std::filesystem::path& file);
  std::filesystem::path MakeFolder(std::string_view relative) const {
    const auto folder = path_ / PathFromUtf8(relative);
    std::filesystem::create_directories(folder);
    return folder;
  }

 private:
  static void Remove(const std::filesystem::path& path);
  std::filesystem::path path_;
};

// Keeps a file, and so the folder that holds it, from being deleted or moved for as long as it
// lives, as another program or the system's permissions would: on Windows the file is held open
// without sharing; elsewhere its folder loses its write permission (0500), and where the test runs
// as root, the calling thread gives up the capabilities that pass over permission bits (threads
// it starts meanwhile inherit that). Everything is given back at the end.
class Undeletable {
 public:
  explicit Undeletable(const std::filesystem::path& file);
  ~Undeletable();
  Undeletable(const Undeletable&) = delete;
  Undeletable& operator=(const Undeletable&) = delete;

 private:
#ifdef _WIN32
  std::intptr_t held_ = -1;  // the file's handle
#else
  std::filesystem::path folder_;
  std::uint32_t effective_[2] = {};  // the thread's effective capabilities before
#endif
};

}  // namespace kova::updater

// Makes a folder link or skips the test, saying why none can be made here.
#define KOVA_FOLDER_LINK_OR_SKIP(target, link)                                         \
  do {                                                                                 \
    const std::string why = ::kova::updater::TestFolder::FolderLink((target), (link)); \
    if (!why.empty()) GTEST_SKIP() << "cannot make a link here: " << why;              \
  } while (false)
