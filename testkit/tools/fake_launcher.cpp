// A stand-in launcher for self-update tests (see testkit/selfupdate/fake_launcher.h). It reads
// its version and behaviour from the trailer of its own executable, runs the start-time
// self-update step like the real launcher, records the run in "<state>/runs.log" and then
// behaves as told.
#include "testkit/selfupdate/fake_launcher.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/process_info.h"
#include "testkit/selfupdate/fake_launcher_run.h"

namespace {

using kova::testkit::FakeBehaviour;
using kova::testkit::FakeLauncherSpec;

void Sleep(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

int main() {
  const std::filesystem::path self = kova::process::ExecutablePath();
  // The trailer sits in the last few kilobytes. The file is closed again before the step runs:
  // on Windows an open file cannot be renamed.
  std::string bytes;
  {
    std::ifstream in(self, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    const std::streamoff tail = std::min<std::streamoff>(size, 65'536);
    bytes.resize(static_cast<std::size_t>(tail));
    in.seekg(size - tail);
    in.read(bytes.data(), tail);
  }
  const auto spec = kova::testkit::ReadFakeTrailer(bytes);
  if (!spec) return 90;

  const kova::testkit::FakeRun run(*spec, self);
  if (run.AtStart()) return 0;  // another launcher runs in this one's place

  switch (spec->behaviour) {
    case FakeBehaviour::kGood:
      run.MarkStarted();
      Sleep(spec->hold_ms);  // the window stays open a while
      return 0;
    case FakeBehaviour::kCrash:
      std::abort();
    case FakeBehaviour::kHang:
      Sleep(60'000);
      return 0;
    case FakeBehaviour::kExit:
      return 0;
    case FakeBehaviour::kLateMarker:
      Sleep(spec->delay_ms);
      run.MarkStarted();
      Sleep(spec->hold_ms);
      return 0;
  }
  return 0;
}
