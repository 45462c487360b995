/*
 * Checks on a real Windows system that FullPath gives, for each listed path, exactly the text
 * GetFullPathNameW returns, over mixed separators, dot segments, trailing periods and blanks, and
 * UNC roots.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "base/text.h"
#include "core/folder_path.h"

namespace kova::core {
namespace {

TEST(FolderPathWindowsTest, FullPathsAgreeWithTheSystem) {
  for (const char* path :
       {"C:\\a\\b", "C:/a//b/", "C:\\a\\.\\b\\..\\c", "C:\\..\\..\\a", "C:\\a.\\b", "C:\\a..\\b",
        "C:\\a\\b. .", "C:\\a\\b \\", "\\\\server\\share\\a\\..\\..\\b", "//server/share/a",
        "C:\\a\\...", "C:\\Windows."}) {
    const std::wstring wide = text::Utf8ToWide(path);
    wchar_t buffer[MAX_PATH];
    // Every input is short, so a nonzero return is the written length without the closing null.
    const DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH, buffer, nullptr);
    ASSERT_GT(length, 0u) << path;
    EXPECT_EQ(folder_path::FullPath(path, PathForm::kWindows),
              text::WideToUtf8(std::wstring_view(buffer, length)))
        << path;
  }
}

}  // namespace
}  // namespace kova::core
