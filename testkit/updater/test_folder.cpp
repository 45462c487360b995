#include "testkit/updater/test_folder.h"

#include "testkit/platform/files_test_support.h"

namespace kova::updater {

std::string TestFolder::FolderLink(const std::filesystem::path& target,
                                   const std::filesystem::path& link) {
  return files::test_support::MakeLink(target, link, files::test_support::LinkKind::kDirectory);
}

std::string TestFolder::FileLink(const std::filesystem::path& target,
                                 const std::filesystem::path& link) {
  return files::test_support::MakeLink(target, link, files::test_support::LinkKind::kFile);
}

void TestFolder::MakeReadOnly(const std::filesystem::path& file) {
  files::test_support::MakeReadOnly(file);
}

void TestFolder::Remove(const std::filesystem::path& path) {
  try {
    files::RemoveTree(path);
  } catch (const std::exception&) {
  }
}

}  // namespace kova::updater
