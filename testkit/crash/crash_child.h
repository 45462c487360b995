// Runs a body in a forked child process and reports how it ended (POSIX tests only).
//
//   ChildEnd end = RunInChild([&] { DoWorkThatMayCrash(); });
//   if (end == ChildEnd::kCrashed) ...   // the seam stopped it
#pragma once

#ifndef _WIN32

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>

#include "testkit/crash/crash_file_ops.h"

namespace kova::testkit {

enum class ChildEnd { kCompleted, kCrashed, kThrew, kOther };

inline ChildEnd RunInChild(const std::function<void()>& body) {
  constexpr int kThrewCode = 87;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return ChildEnd::kOther;
  if (pid == 0) {
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child failed: %s\n", e.what());
      std::_Exit(kThrewCode);
    }
    std::_Exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ChildEnd::kOther;
  }
  if (!WIFEXITED(status)) return ChildEnd::kOther;
  switch (WEXITSTATUS(status)) {
    case 0: return ChildEnd::kCompleted;
    case CrashingFileOps::kCrashExitCode: return ChildEnd::kCrashed;
    case kThrewCode: return ChildEnd::kThrew;
    default: return ChildEnd::kOther;
  }
}

}  // namespace kova::testkit

#endif
