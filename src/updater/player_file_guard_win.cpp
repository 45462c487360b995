/*
 * Windows parts of PlayerFileGuard: clearing the read-only, hidden and system attributes of a
 * plain file, and counting a file's names (hard links) without following a reparse point.
 */
#include <windows.h>

#include "base/errors.h"
#include "base/win_path.h"
#include "updater/path_text.h"
#include "updater/player_file_guard.h"

namespace kova::updater {

void PlayerFileGuard::ClearAttributes(const Path& path) {
  const std::wstring text = win::Win32Path(path);
  const DWORD attributes = GetFileAttributesW(text.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A missing file, a directory and a reparse point are all left untouched without error.
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return;
  constexpr DWORD kCleared = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if ((attributes & kCleared) == 0) return;
  const DWORD rest = attributes & ~kCleared;
  // SetFileAttributesW takes the whole set, and FILE_ATTRIBUTE_NORMAL stands in when no other
  // attribute is left.
  if (!SetFileAttributesW(text.c_str(), rest != 0 ? rest : FILE_ATTRIBUTE_NORMAL)) {
    ThrowLastError("clear the attributes of " + Utf8Of(path));
  }
}

std::optional<std::string> PlayerFileGuard::LinkCount(const Path& path, std::uint32_t* count) {
  // Opening the reparse point itself means a link yields kLinkSentence rather than its target's
  // count. The wide sharing lets the file stay open elsewhere while this handle is held.
  const HANDLE handle = CreateFileW(win::Win32Path(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return "cannot be opened to count its names (error " + std::to_string(GetLastError()) + ")";
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL queried = GetFileInformationByHandle(handle, &info);
  // The error code is taken before CloseHandle, which may overwrite it.
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!queried) return "its names cannot be counted (error " + std::to_string(error) + ")";
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return std::string(kLinkSentence);
  }
  *count = info.nNumberOfLinks;
  return std::nullopt;
}

}  // namespace kova::updater
