// The launcher's elevated start: the shell's "runas" on a dedicated single-threaded-apartment
// thread, owned by the launcher's window. Elsewhere than Windows there is no elevation prompt:
// the program is started as the same user through the process starter.
#pragma once

#include "game/tpm_play.h"

namespace kova::game {

class ShellElevatedStart final : public IElevatedStart {
 public:
  // The name of each call's thread.
  static constexpr char kThreadName[] = "kova-elevated-start";

  StartResult StartOnStaThread(const StartRequest& request) override;
};

}  // namespace kova::game
