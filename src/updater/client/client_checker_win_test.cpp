/*
 * Checks that AdviseSequential leaves the sequential-only mode set on an open Windows file handle.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>

#include "base/files.h"
#include "testkit/platform/under_wine.h"
#include "testkit/updater/test_folder.h"

namespace kova::updater {

// Defined in the Windows checker source and declared here for the test.
void AdviseSequential(files::File& file);

namespace {

TEST(ClientCheckerWinTest, HashingReadsAreMarkedSequential) {
  KOVA_SKIP_UNDER_WINE("Wine keeps no sequential-scan mode on an open handle");
  TestFolder folder;
  auto file = files::File::Open(folder.Touch("system/l2.exe", "MZ"), files::Access::kRead,
                                files::Disposition::kOpenExisting);
  AdviseSequential(file);
  // Reads the mode back from the handle, as AdviseSequential does before setting it.
  IO_STATUS_BLOCK done{};
  ULONG mode = 0;
  ASSERT_GE(NtQueryInformationFile(reinterpret_cast<HANDLE>(file.native_handle()), &done, &mode,
                                   sizeof mode, FileModeInformation),
            0);
  EXPECT_NE(mode & FILE_SEQUENTIAL_ONLY, 0u);
}

}  // namespace
}  // namespace kova::updater
