/*
 * Takes the client folder's update lock in one attempt and turns its failures into the updater's
 * errors. Access denied, whether reported as UnauthorizedAccessException or as an IOException of
 * kind kAccessDenied, becomes ClientFolderDeniedException. Any other IOException, and a lock held
 * elsewhere (an empty result), becomes UpdateFailedException with the busy message, chaining the
 * original exception where there is one.
 */
#include "updater/state/update_lock.h"

#include "base/errors.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

constexpr const char* kBusy = "another launcher is updating this client right now";
constexpr const char* kDenied =
    "this Windows account may not write in the client folder (another account's narrowed folder)";

}  // namespace

UpdateLock UpdateLock::Take(const std::filesystem::path& client_folder) {
  std::optional<files::LockFile> lock;
  try {
    lock = files::LockFile::TryAcquire(client_folder / kName);
  } catch (const UnauthorizedAccessException&) {
    throw ClientFolderDeniedException(kDenied, std::current_exception());
  } catch (const IOException& e) {
    if (e.Kind() == IoError::kAccessDenied) {
      throw ClientFolderDeniedException(kDenied, std::current_exception());
    }
    throw UpdateFailedException(kBusy, std::current_exception());
  }
  if (!lock) throw UpdateFailedException(kBusy);
  return UpdateLock(std::move(*lock));
}

}  // namespace kova::updater
