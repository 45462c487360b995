#include "testkit/selfupdate/fake_launcher_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kova::testkit {

FakeRun::FakeRun(FakeLauncherSpec spec, std::filesystem::path exe)
    : spec_(std::move(spec)), exe_(std::move(exe)) {}

bool FakeRun::AtStart() const {
  Record("start");
  return false;
}

void FakeRun::MarkStarted() const {}

void FakeRun::Record(const std::string& outcome) const {
  std::ostringstream line;
  line << getpid() << ' ' << spec_.version << ' ' << NameOf(spec_.behaviour) << ' ' << outcome
       << ' ' << std::filesystem::current_path().string() << '\n';
  const std::string text = line.str();
  const std::string log = (spec_.state_dir / "runs.log").string();
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const auto written = write(fd, text.data(), text.size());
  close(fd);
}

std::vector<FakeRunLine> FakeRuns(const std::filesystem::path& state_dir) {
  std::vector<FakeRunLine> runs;
  std::ifstream in(state_dir / "runs.log");
  for (std::string text; std::getline(in, text);) {
    std::istringstream fields(text);
    FakeRunLine line;
    fields >> line.pid >> line.version >> line.behaviour >> line.outcome;
    std::getline(fields >> std::ws, line.folder);
    runs.push_back(line);
  }
  return runs;
}

}  // namespace kova::testkit
