// An in-process model of launcher processes for the self-update tests. "Starting" an executable
// reads its fake-launcher trailer and runs, synchronously, what that launcher would do: the
// start-time step, then its behaviour (a start marker, a crash, a hang that only a kill ends, or
// a marker written while it is being ended). Time is a ManualClock that the watch's pauses move.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "testkit/selfupdate/fake_launcher.h"
#include "testkit/selfupdate/test_exe_files.h"
#include "updater/selfupdate/self_update_applier.h"

namespace kova::testkit {

class LauncherModel final : public updater::IExeStarter {
 public:
  using Path = std::filesystem::path;

  LauncherModel(Path per_user_dir, TestExeFiles& files);

  // What a launcher of `version` running from `exe` passes to the step.
  updater::SelfUpdateApplyOptions OptionsFor(const Path& exe, std::int64_t version);
  // The player starts whatever is at `exe`; none when nothing is there.
  std::optional<updater::StartDecision> PlayerStart(const Path& exe);
  std::unique_ptr<updater::IStartedExe> Start(const Path& exe) override;

  // Every sentence noted, as "<version>: <sentence>".
  const std::vector<std::string>& Notes() const { return notes_; }
  // The version of every executable started through Start, in order.
  const std::vector<std::int64_t>& Started() const { return started_; }
  ManualClock& Clock() { return clock_; }
  // Options tests may change for every launcher the model runs.
  std::function<void(updater::SelfUpdateApplyOptions&)> adjust;

 private:
  struct Run;
  Run RunLauncher(const Path& exe, bool watched);

  Path per_user_dir_;
  TestExeFiles& files_;
  ManualClock clock_;
  std::vector<std::string> notes_;
  std::vector<std::int64_t> started_;
};

// The release trust of the testkit keys.
updater::TrustRoots TestTrust();

// Executable bytes of a fake launcher for the in-process model (no program, only the trailer).
std::string ModelExe(std::int64_t version, FakeBehaviour behaviour, const std::string& salt = "");

}  // namespace kova::testkit
