/*
 * Checks against the real system that every cached Windows folder is a fully qualified path, that
 * the uncached folders are non-empty, and that a folder under Windows is refused as a client
 * folder.
 */
#include <gtest/gtest.h>

#include "core/client_folder_rules.h"
#include "core/known_folders.h"

namespace kova::core {
namespace {

TEST(KnownFoldersWindowsTest, TheSystemGivesTheFolders) {
  const KnownFolders& known = KnownFolders::Here();
  EXPECT_EQ(known.form, PathForm::kWindows);
  for (const std::string* folder : {&known.program_files, &known.program_files_x86, &known.windows,
                                    &known.documents, &known.desktop}) {
    EXPECT_TRUE(folder_path::IsFullyQualified(*folder, PathForm::kWindows)) << *folder;
  }
  EXPECT_FALSE(known_folders::StartMenuPrograms().empty());
  EXPECT_FALSE(known_folders::Profile().empty());
  EXPECT_NE(ClientFolderRules::Problem(known.windows + "\\Games"), nullptr);
}

}  // namespace
}  // namespace kova::core
