// Test-only: opens the launcher's log in the folder named by its first argument, writes its stack
// canary there, then overruns a local array so that its function returns through a damaged
// frame. With "take-log-away" as its second argument, that folder is first renamed to its name
// and ".moved", so that the log's path can no longer be opened when the overrun is found. With
// "hold-log", the log is held open for appending as another launcher's append holds it when the
// overrun is found, and let go by another thread a moment later (the log waits up to a minute
// for a held file here).
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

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
  const std::string_view mode = argc == 3 ? argv[2] : "";
  if (argc != 2 && !(argc == 3 && (mode == "take-log-away" || mode == "hold-log"))) return 2;
  const std::filesystem::path folder = kova::PathFromUtf8(argv[1]);
  kova::LogShareWait wait;
  if (mode == "hold-log") wait.limit = std::chrono::minutes(1);
  kova::LauncherLog log(folder, wait);
  char canary[32];
  std::snprintf(canary, sizeof canary, "canary %016" PRIxPTR, __stack_chk_guard);
  log.Write("probe", canary);
  log.Write("probe", "about to overrun a frame");
  if (mode == "hold-log") {
    kova::files::File held =
        kova::files::File::Open(log.Path(), kova::files::Access::kAppend,
                                kova::files::Disposition::kOpenAlways, kova::files::Share::kRead);
    std::thread([held = std::move(held)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      held.Close();
    }).detach();
  }
  if (mode == "take-log-away") {
    std::filesystem::path moved = folder;
    moved += ".moved";
    if (!kova::files::RenameNoReplace(folder, moved)) return 3;
  }
  Overrun();
  log.Write("probe", "the damaged frame returned");
  return 0;
}
