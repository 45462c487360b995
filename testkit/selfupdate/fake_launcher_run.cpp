/*
 * Runs the self-update start-time step and writes the start marker for a real fake-launcher
 * process, using options built from its spec. Each AtStart call appends one line with its outcome
 * to "runs.log" in the state folder, and FakeRuns parses that log back for the tests.
 */
#include "testkit/selfupdate/fake_launcher_run.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <fstream>
#include <sstream>

#include "testkit/selfupdate/launcher_model.h"
#include "updater/selfupdate/launcher_process.h"

namespace kova::testkit {

FakeRun::FakeRun(FakeLauncherSpec spec, std::filesystem::path exe)
    : spec_(std::move(spec)), exe_(std::move(exe)) {}

updater::SelfUpdateApplyOptions FakeRun::Options() const {
  // One starter, created on first use, serves every Options call in this process.
  static updater::SelfUpdateExeStarter starter;
  updater::SelfUpdateApplyOptions options(spec_.state_dir, TestTrust(), spec_.version, exe_,
                                          starter);
  // The marker watch timings come from the spec, so a test can shorten or lengthen the watch of a
  // launcher this one swaps in.
  options.start_marker_wait = std::chrono::milliseconds(spec_.marker_wait_ms);
  options.marker_poll = std::chrono::milliseconds(spec_.marker_poll_ms);
  options.kill_wait = std::chrono::seconds(10);
  return options;
}

bool FakeRun::AtStart() const {
  const updater::StartDecision decision = updater::SelfUpdateApplier::AtStart(Options());
  // The outcome is logged before returning, so a run that must exit still leaves its line.
  Record(std::string(updater::NameOf(decision.outcome)));
  return decision.must_exit;
}

void FakeRun::MarkStarted() const { updater::SelfUpdateApplier::MarkStarted(Options()); }

void FakeRun::Record(const std::string& outcome) const {
  std::ostringstream line;
  line << getpid() << ' ' << spec_.version << ' ' << NameOf(spec_.behaviour) << ' ' << outcome
       << ' ' << std::filesystem::current_path().string() << '\n';
  const std::string text = line.str();
  // One appended write per run, so that runs of several processes do not interleave.
  std::ofstream log(spec_.state_dir / "runs.log", std::ios::binary | std::ios::app);
  log.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<FakeRunLine> FakeRuns(const std::filesystem::path& state_dir) {
  std::vector<FakeRunLine> runs;
  std::ifstream in(state_dir / "runs.log");
  for (std::string text; std::getline(in, text);) {
    std::istringstream fields(text);
    FakeRunLine line;
    // Fields are split on blanks; a line that fails to parse is still kept, holding zero or empty
    // values for what was not read.
    fields >> line.pid >> line.version >> line.behaviour >> line.outcome;
    // The folder is the rest of the line after the leading blanks, so a working folder that
    // contains spaces stays whole.
    std::getline(fields >> std::ws, line.folder);
    runs.push_back(line);
  }
  return runs;
}

}  // namespace kova::testkit
