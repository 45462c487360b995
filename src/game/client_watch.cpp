/*
 * Checks the client folder while the game runs. OptionProblem reads system/Option.ini and asks
 * OptionIniClamp whether it is legal. Unknown compares the folder's lock-rule files with the
 * folded names of the manifest's files. WatchFolder filters folder events down to those about
 * Option.ini. Delay and Watch are public function members with defaults, so callers can replace
 * the wait and the watch; the constructor itself touches no files.
 */
#include "game/client_watch.h"

#include <utility>

#include "base/errors.h"
#include "base/files.h"
#include "base/sleep.h"
#include "game/held_files.h"
#include "updater/client/option_ini_clamp.h"
#include "updater/documents/lock_rule.h"
#include "updater/documents/ordinal.h"

namespace kova::game {

// The default Delay holds a reference to timers, not a copy.
ClientWatch::ClientWatch(std::filesystem::path client_folder, updater::Manifest manifest,
                         TimerService& timers)
    : Delay([&timers](Duration delay, const CancelToken& token) { Sleep(delay, token, timers); }),
      client_folder_(std::move(client_folder)),
      manifest_(std::move(manifest)) {}

std::string ClientWatch::OptionProblem() const {
  const std::filesystem::path path = client_folder_ / "system" / "Option.ini";
  std::string bytes;
  try {
    // Read, write and delete shared: the game may be saving the file right now.
    files::File file =
        files::File::Open(path, files::Access::kRead, files::Disposition::kOpenExisting,
                          files::Share::kRead | files::Share::kWrite | files::Share::kDelete);
    const std::uint64_t length = file.Size();
    // The size is checked before any read, so an oversized file is never loaded; exactly 65,536
    // bytes is still read.
    if (length > kMaxOptionBytes) return "it is larger than 64 KiB";
    bytes.resize(static_cast<std::size_t>(length));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const std::size_t got =
          file.Read(std::as_writable_bytes(std::span(bytes.data() + done, bytes.size() - done)));
      // The file may shrink while the game writes it; a read of zero ends the loop and only the
      // bytes read are judged.
      if (got == 0) break;
      done += got;
    }
    bytes.resize(done);
  } catch (const IOException&) {
    return "";  // missing, locked or unreadable: the next notice reads again
  } catch (const UnauthorizedAccessException&) {
    return "";
  }
  std::string reason;
  if (updater::OptionIniClamp::IsLegal(bytes, &reason)) return "";
  return reason;
}

std::string ClientWatch::Unknown() const {
  updater::OrdinalSet released;
  for (const updater::FileEntry& entry : manifest_.Files()) {
    // Folded names, so a file written as l2.EXE in the folder matches system/L2.exe in the
    // manifest.
    released.insert(updater::LockRule::AsciiFold(entry.path));
  }
  return LockCheck::Unexpected(client_folder_, released);
}

bool ClientWatch::IsOption(std::string_view name) {
  return updater::LockRule::AsciiFold(name) == "option.ini";
}

bool ClientWatch::Notices(const FolderEvent& event) {
  switch (event.kind) {
    case FolderEventKind::kChanged:
    case FolderEventKind::kCreated:
      return IsOption(event.name);
    case FolderEventKind::kRenamed:
      return IsOption(event.name) || IsOption(event.old_name);
    case FolderEventKind::kLost:
      // Lost events may have hidden a change to Option.ini, so they count as a notice.
      return true;
    case FolderEventKind::kDeleted:
      return false;
  }
  // Reached only for a value outside the listed enumerators.
  return false;
}

std::unique_ptr<FolderWatch> ClientWatch::WatchFolder(const std::filesystem::path& folder,
                                                      std::function<void()> on_change) {
  if (!files::StatNoFollow(folder)) return nullptr;
  return StartFolderWatch(folder, [on_change = std::move(on_change)](const FolderEvent& event) {
    if (Notices(event)) on_change();
  });
}

}  // namespace kova::game
