/*
 * The Windows ClearFileAttributes drops read-only, hidden and system from a plain file so that a
 * later rename or deletion is not refused. Missing paths, folders and reparse points are left
 * untouched.
 */
#include <windows.h>

#include <filesystem>

#include "base/errors.h"
#include "base/path_text.h"

namespace kova::updater {

void ClearFileAttributes(const std::filesystem::path& path) {
  std::wstring text = path.wstring();
  const DWORD attributes = GetFileAttributesW(text.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return;
  constexpr DWORD kCleared = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if ((attributes & kCleared) == 0) return;
  const DWORD rest = attributes & ~kCleared;
  // SetFileAttributesW needs FILE_ATTRIBUTE_NORMAL when nothing is left. For example,
  // READONLY|ARCHIVE becomes ARCHIVE, while READONLY alone becomes NORMAL.
  if (!SetFileAttributesW(text.c_str(), rest != 0 ? rest : FILE_ATTRIBUTE_NORMAL)) {
    ThrowLastError("clear the attributes of " + Utf8Of(path));
  }
}

}  // namespace kova::updater
