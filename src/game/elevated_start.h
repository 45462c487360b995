// The launcher's elevated start: the shell's "runas" on a dedicated single-threaded-apartment
// thread, owned by the launcher's window. Elsewhere than Windows there is no elevation prompt:
// the program is started as the same user through the process starter.
#pragma once

#include <filesystem>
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
// identity of the launcher's file (volume and file index, or device and inode) is taken when this
// is made, at the start; a start of that file is passed on only while the file at the path is
// still that one, and the file stays open without write or delete sharing from the check until
// the start has returned, so that it can be neither rewritten nor renamed or replaced meanwhile.
// (The running image's own file cannot be written while it runs; nothing is held otherwise, so a
// self-update's swap is not hindered.)
class RunningImageStart final : public IElevatedStart {
 public:
  RunningImageStart(std::shared_ptr<IElevatedStart> inner, const std::filesystem::path& image);

  StartResult StartOnStaThread(const StartRequest& request) override;

 private:
  std::shared_ptr<IElevatedStart> inner_;
  std::filesystem::path image_;
  std::optional<files::EntryInfo> identity_;  // none when it could not be read at the start
};

}  // namespace kova::game
