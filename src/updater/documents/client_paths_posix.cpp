/*
 * Classifies one path as missing, a symbolic link or a plain entry, using symlink_status so that a
 * link is never followed; any error counts as missing.
 */
#include "updater/documents/client_paths.h"

namespace kova::updater {

FolderKind FolderKindOf(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return FolderKind::kMissing;
  return status.type() == std::filesystem::file_type::symlink ? FolderKind::kLink
                                                              : FolderKind::kPlain;
}

}  // namespace kova::updater
