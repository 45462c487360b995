// The launcher's elevated start: the shell's "runas" on a dedicated single-threaded-apartment
// thread, owned by the launcher's window. The verb is looked up in the machine's own class of
// programs (HKLM\SOFTWARE\Classes\exefile), never in the user's classes, which any program the
// user runs may write. Elsewhere than Windows there is no elevation prompt:
// the program is started as the same user through the process starter.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/files.h"
#include "game/tpm_play.h"

namespace kova::game {

class ShellElevatedStart final : public IElevatedStart {
 public:
  // The name of each call's thread.
  static constexpr char kThreadName[] = "kova-elevated-start";

  StartResult StartOnStaThread(const StartRequest& request) override;
};

// Elevates only the launcher that is running. The launcher's folder is the player's to write, so
// its file could be swapped for another program between the start and the player's Yes. The
// identity of the launcher's file (volume and file id, or device and inode) is taken by the
// executable's entry before anything else runs (IdentityAtStart) and handed here; a start of
// that file is passed on only while the file at the path is still that one, and the file stays
// open without write or delete sharing from the check until the start has returned, so that it
// can be neither rewritten nor renamed or replaced meanwhile. The shell is given the path the
// system resolves the held file to, not the path as asked, so that a junction retargeted above
// the file cannot lead the shell elsewhere. Where the file system gives no such path (some
// virtual and RAM-disk file systems: File::FinalPath fails as not supported), the shell is given
// the path found at the start, as the file held meanwhile is still the one checked, and the log
// says so; any other failure to resolve the held file fails the start.
class RunningImageStart final : public IElevatedStart {
 public:
  // Asks the system for the path a held file resolves to (File::FinalPath unless given).
  using FinalPathFn = std::function<std::filesystem::path(const files::File&)>;

  // `log` (the launcher's) outlives this object.
  RunningImageStart(std::shared_ptr<IElevatedStart> inner, const std::filesystem::path& image,
                    std::optional<files::FileIdentity> identity, LauncherLog& log,
                    FinalPathFn final_path = {});

  // The identity of the file at `image`, read through a handle that shares reading, writing,
  // renaming and deleting, so that a self-update's swap is not hindered; none when it cannot be
  // read.
  static std::optional<files::FileIdentity> IdentityAtStart(const std::filesystem::path& image);

  // The text the shell is given for a file the system resolved to `final_path`: a "\\?\" path
  // loses that prefix only where the plain form names the very same file (a drive or share path
  // shorter than MAX_PATH, no "." or ".." component, none ending in a dot or a space, no device
  // name), since the shell takes the plain form more readily; otherwise it stays as it is.
  static std::string ShellPathOf(const std::string& final_path);

  StartResult StartOnStaThread(const StartRequest& request) override;

 private:
  std::shared_ptr<IElevatedStart> inner_;
  std::filesystem::path image_;
  std::optional<files::FileIdentity> identity_;  // none when it could not be read at the start
  LauncherLog& log_;
  FinalPathFn final_path_;
};

}  // namespace kova::game
