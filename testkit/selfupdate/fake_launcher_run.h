// The self-update half of the fake launcher program: the start-time step and the start marker,
// each run recorded as one line of "<state>/runs.log":
// "<pid> <version> <behaviour> <outcome> <working folder>".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/selfupdate/fake_launcher.h"
#include "updater/selfupdate/self_update_applier.h"

namespace kova::testkit {

class FakeRun {
 public:
  FakeRun(FakeLauncherSpec spec, std::filesystem::path exe);

  // Runs the start-time step; true when this process must end at once.
  bool AtStart() const;
  void MarkStarted() const;

 private:
  updater::SelfUpdateApplyOptions Options() const;
  void Record(const std::string& outcome) const;

  FakeLauncherSpec spec_;
  std::filesystem::path exe_;
};

struct FakeRunLine {
  long pid = 0;
  std::int64_t version = 0;
  std::string behaviour;
  std::string outcome;
  std::string folder;
};

// The lines of "<state>/runs.log" so far.
std::vector<FakeRunLine> FakeRuns(const std::filesystem::path& state_dir);

}  // namespace kova::testkit
