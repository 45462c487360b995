/*
 * The registry half of WindowsPlace on Windows, with both keys under HKEY_CURRENT_USER. KeyExists
 * opens the key for reading and closes it at once. DeleteKey removes the whole tree.
 */
#include <windows.h>

#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"
#include "core/old_entries.h"

namespace kova::core {

bool OldEntries::WindowsPlace::KeyExists(std::string_view key) {
  HKEY opened = nullptr;
  const std::wstring wide = text::Utf8ToWide(key);
  const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, KEY_READ, &opened);
  if (status != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

void OldEntries::WindowsPlace::DeleteKey(std::string_view key) {
  const std::wstring wide = text::Utf8ToWide(key);
  const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, wide.c_str());
  // A key that is already missing counts as done, so a second start is no failure; any other
  // status throws.
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return;
  ThrowWin32(static_cast<unsigned long>(status), "delete HKCU\\" + std::string(key));
}

}  // namespace kova::core
