// Test-only: opens the launcher's log in the folder named by its first argument, writes its stack
// canary there, then overruns a local array so that its function returns through a damaged
// frame. With "take-log-away" as its second argument, that folder is first renamed to its name
// and ".moved", so that the log's path can no longer be opened when the overrun is found.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/files.h"
#include "base/launcher_log.h"
#include "base/path_text.h"

extern "C" std::uintptr_t __stack_chk_guard;

namespace {

std::size_t volatile overrun_length = 96;

__attribute__((noinline)) void Overrun() {
  char frame[16];
  std::memset(frame, 'A', overrun_length);
  asm volatile("" : : "r"(frame) : "memory");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::string_view(argv[2]) == "take-log-away")) return 2;
  const std::filesystem::path folder = kova::PathFromUtf8(argv[1]);
  kova::LauncherLog log(folder);
  char canary[32];
  std::snprintf(canary, sizeof canary, "canary %016" PRIxPTR, __stack_chk_guard);
  log.Write("probe", canary);
  log.Write("probe", "about to overrun a frame");
  if (argc == 3) {
    std::filesystem::path moved = folder;
    moved += ".moved";
    if (!kova::files::RenameNoReplace(folder, moved)) return 3;
  }
  Overrun();
  log.Write("probe", "the damaged frame returned");
  return 0;
}
