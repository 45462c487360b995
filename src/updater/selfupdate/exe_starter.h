// How the self-update step starts another launcher executable and watches it: the swapped-in
// release, or the previous one after a failed trial.
#pragma once

#include <filesystem>
#include <memory>

#include "base/clock.h"

namespace kova::updater {

// A started process. Destroying the handle releases it; the process itself keeps running.
class IStartedExe {
 public:
  virtual ~IStartedExe() = default;
  // A wait of zero time on the process.
  virtual bool HasExited() = 0;
  // Ends the process; throws when the system refuses.
  virtual void Kill() = 0;
  // True when the process ended within `timeout` (a negative time waits 0; never infinite).
  virtual bool WaitForExit(Duration timeout) = 0;
};

class IExeStarter {
 public:
  virtual ~IExeStarter() = default;
  // Starts the executable as a new process with its own folder as the working folder and no
  // arguments; throws when the process cannot be created.
  virtual std::unique_ptr<IStartedExe> Start(const std::filesystem::path& exe) = 0;
};

}  // namespace kova::updater
