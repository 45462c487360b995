// Test-only: opens the launcher's log in the folder named by its argument, writes one line, then
// overruns a local array so that its function returns through a damaged frame.
#include <cstring>

#include "base/launcher_log.h"
#include "base/path_text.h"

namespace {

std::size_t volatile overrun_length = 96;

__attribute__((noinline)) void Overrun() {
  char frame[16];
  std::memset(frame, 'A', overrun_length);
  asm volatile("" : : "r"(frame) : "memory");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path folder = kova::PathFromUtf8(argv[1]);
  kova::LauncherLog log(folder);
  log.Write("probe", "about to overrun a frame");
  Overrun();
  log.Write("probe", "the damaged frame returned");
  return 0;
}
