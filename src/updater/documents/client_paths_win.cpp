/*
 * Classifies a path by its attributes: unreadable as missing, and any reparse point (symbolic
 * link, junction or other) as a link.
 */
#include <windows.h>

#include "updater/documents/client_paths.h"

namespace kova::updater {

FolderKind FolderKindOf(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FolderKind::kMissing;
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FolderKind::kLink : FolderKind::kPlain;
}

}  // namespace kova::updater
