/*
 * Runs fake launchers synchronously inside the test. RunLauncher reads the trailer and registers
 * the image as running in TestExeFiles. It runs AtStart with options tied to the model's
 * ManualClock, notes and files, then acts out the behaviour. Start is the IExeStarter entry the
 * step uses to launch another launcher, so runs can nest. Its process stays alive only for a
 * watched hang or late marker, and killing it ends the run.
 */
#include "testkit/selfupdate/launcher_model.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/errors.h"
#include "testkit/release/test_keys.h"

namespace kova::testkit {

namespace {

using updater::IStartedExe;
using updater::SelfUpdateApplier;
using updater::StartDecision;

// A process whose course is settled when it starts. Only Kill ends a running one, so WaitForExit
// has nothing to wait for.
class ModelProcess final : public IStartedExe {
 public:
  ModelProcess(bool exited, std::function<void()> on_end)
      : exited_(exited), on_end_(std::move(on_end)) {}
  bool HasExited() override { return exited_; }
  void Kill() override {
    // A second Kill, or a Kill after the process has exited, does nothing, so on_end runs at most
    // once.
    if (exited_) return;
    exited_ = true;
    on_end_();
  }
  bool WaitForExit(Duration) override { return exited_; }

 private:
  bool exited_;
  std::function<void()> on_end_;
};

}  // namespace

struct LauncherModel::Run {
  std::optional<StartDecision> decision;
  bool running = false;          // still running (hang, late marker)
  std::function<void()> on_end;  // ends it (the kill)
};

updater::TrustRoots TestTrust() {
  using updater::KeyRing;
  using updater::KovaPublicKey;
  return updater::TrustRoots(KeyRing({KovaPublicKey::FromSpki(TestKey::Release().Spki())}),
                             KeyRing({KovaPublicKey::FromSpki(TestKey::Status().Spki())}));
}

std::string ModelExe(std::int64_t version, FakeBehaviour behaviour, const std::string& salt) {
  FakeLauncherSpec spec;
  spec.version = version;
  spec.behaviour = behaviour;
  spec.salt = salt;
  // Only the trailer is read back, and a salt makes executables of equal version and behaviour
  // differ in their bytes.
  return "MZ model launcher" + FakeTrailer(spec);
}

LauncherModel::LauncherModel(Path per_user_dir, TestExeFiles& files)
    : per_user_dir_(std::move(per_user_dir)), files_(files) {}

updater::SelfUpdateApplyOptions LauncherModel::OptionsFor(const Path& exe, std::int64_t version) {
  updater::SelfUpdateApplyOptions o(per_user_dir_, TestTrust(), version, exe, *this);
  // Seconds come from the manual clock's milliseconds by integer division: 12'345 ms gives 12.
  o.clock = [this] { return ToUnixMillis(clock_.UtcNow()) / 1000; };
  o.note = [this, version](std::string_view text) {
    notes_.push_back(std::to_string(version) + ": " + std::string(text));
  };
  o.steady = &clock_;
  // Pauses advance the manual clock instead of waiting. A 5000 ms marker wait with 20 ms polls
  // ends after 250 polls, with no real time spent.
  o.sleep = [this](Duration d) { clock_.Advance(d); };
  o.files = &files_;
  // Runs last so that a test can override any option set above.
  if (adjust) adjust(o);
  return o;
}

LauncherModel::Run LauncherModel::RunLauncher(const Path& exe, bool watched) {
  const auto spec = ReadFakeTrailer(ReadBytes(exe));
  if (!spec) throw std::runtime_error("not a fake launcher: " + exe.string());

  // Registered before the step, so the step sees its own image as running and cannot delete or
  // overwrite it.
  const int id = files_.AddRunning(exe);
  // Shared so that the late-marker lambda can still use the options after RunLauncher returns.
  const auto options =
      std::make_shared<updater::SelfUpdateApplyOptions>(OptionsFor(exe, spec->version));
  Run run;
  run.decision = SelfUpdateApplier::AtStart(*options);
  if (!run.decision->must_exit) {
    switch (spec->behaviour) {
      case FakeBehaviour::kGood:
        SelfUpdateApplier::MarkStarted(*options);
        break;
      case FakeBehaviour::kHang:
        // An unwatched hang counts as ended at once, because only a watcher's kill would end it.
        run.running = watched;
        break;
      case FakeBehaviour::kLateMarker:
        run.running = watched;
        // The marker is written only when the run is ended, which means during the kill.
        run.on_end = [options] { SelfUpdateApplier::MarkStarted(*options); };
        break;
      case FakeBehaviour::kCrash:
      case FakeBehaviour::kExit:
        break;
    }
  }
  // Captures the behaviour's on_end by value before run.on_end is replaced with this lambda, so
  // end never calls itself.
  auto end = [this, id, on_end = run.on_end] {
    if (on_end) on_end();
    files_.RemoveRunning(id);
  };
  if (run.running) {
    run.on_end = end;
  } else {
    // A launcher that is not left running ends before RunLauncher returns, and its image is
    // unregistered at once.
    files_.RemoveRunning(id);
  }
  return run;
}

std::optional<StartDecision> LauncherModel::PlayerStart(const Path& exe) {
  if (!std::filesystem::exists(exe)) return std::nullopt;
  return RunLauncher(exe, false).decision;
}

std::unique_ptr<IStartedExe> LauncherModel::Start(const Path& exe) {
  if (!std::filesystem::exists(exe)) {
    // Fails the way a process start does when the file is missing, with error 2.
    ThrowIoError(IoError::kNotFound, 2, "CreateProcessW " + exe.string());
  }
  // Recorded before the run, so a launcher appears in Started before any launcher that its own
  // step starts.
  if (const auto spec = ReadFakeTrailer(ReadBytes(exe))) started_.push_back(spec->version);
  Run run = RunLauncher(exe, true);
  // For a run that is not running, the process is born exited, so Kill never calls the handler
  // passed to it.
  return std::make_unique<ModelProcess>(!run.running, run.on_end);
}

}  // namespace kova::testkit
