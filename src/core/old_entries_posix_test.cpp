/*
 * Checks on POSIX that a browser-data folder the process cannot empty gives a "could not remove"
 * line and stays for the next start.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/path_text.h"
#include "core/old_entries.h"
#include "testkit/updater/test_folder.h"

namespace kova::core {
namespace {

namespace fs = std::filesystem;

TEST(OldBrowserDataPosixTest, AFolderThatCannotBeRemovedIsTriedAgainNextTime) {
  // Root ignores the missing write permission, so the removal would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root removes read-only folders' entries";
  updater::TestFolder folder;
  const fs::path locked = folder.MakeFolder("WebView2/Locked");
  folder.Touch("WebView2/Locked/Cookies");
  // Read and execute without write on Locked: Cookies cannot be unlinked, so RemoveTree fails.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);

  const std::optional<std::string> text = OldBrowserData::Remove(folder.path());
  // The permissions are restored before any assertion, so the test folder can still be cleaned up
  // when one fails.
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, testing::StartsWith("could not remove the old front page's browser data " +
                                         Utf8Of(folder.path() / "WebView2") + " ("));
  EXPECT_THAT(*text, testing::EndsWith("); the next start tries again"));
  EXPECT_TRUE(fs::exists(locked / "Cookies"));
}

}  // namespace
}  // namespace kova::core
