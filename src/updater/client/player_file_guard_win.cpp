/*
 * Counts a file's names on Windows by opening the path itself with attribute access only, not
 * following reparse points and allowing folders, then reading the count from the handle's file
 * information.
 */
#include <windows.h>

#include "base/win_path.h"
#include "updater/client/player_file_guard.h"

namespace kova::updater {

std::optional<std::string> PlayerFileGuard::LinkCount(const Path& path, std::uint32_t* count) {
  const HANDLE handle =
      CreateFileW(win::Win32Path(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return "cannot be opened to count its names (error " + std::to_string(GetLastError()) + ")";
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL queried = GetFileInformationByHandle(handle, &info);
  // The error is read before CloseHandle, which could overwrite it.
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!queried) return "its names cannot be counted (error " + std::to_string(error) + ")";
  // A reparse point is reported as a link before its count is used.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return std::string(kLinkSentence);
  }
  *count = info.nNumberOfLinks;
  return std::nullopt;
}

}  // namespace kova::updater
