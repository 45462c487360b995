#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "base/path_text.h"
#include "updater/selfupdate/launcher_process.h"

extern char** environ;

namespace kova::updater {

namespace {

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// A started launcher held by a pidfd, so that a reused pid can never be signalled by mistake.
class PosixLauncherProcess final : public IStartedExe {
 public:
  PosixLauncherProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~PosixLauncherProcess() override {
    // Reaps a child that has ended; one still running is reaped by init once this process ends.
    if (Ready(0)) {
      siginfo_t info{};
      waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
    }
    close(pidfd_);
  }

  bool HasExited() override { return Ready(0); }

  void Kill() override {
    if (PidfdSendSignal(pidfd_, SIGKILL) != 0 && errno != ESRCH) {
      throw ProcessCallException("TerminateProcess", errno);
    }
  }

  bool WaitForExit(Duration timeout) override {
    // poll takes an int: wait in slices until the whole span has passed.
    std::int64_t left = WaitMilliseconds(timeout);
    for (;;) {
      const int slice = static_cast<int>(std::min<std::int64_t>(left, 1'000'000'000));
      if (Ready(slice)) return true;
      left -= slice;
      if (left <= 0) return false;
    }
  }

 private:
  bool Ready(int milliseconds) {
    pollfd fd{pidfd_, POLLIN, 0};
    for (;;) {
      const int n = poll(&fd, 1, milliseconds);
      if (n >= 0) return n > 0;
      if (errno != EINTR) throw ProcessCallException("WaitForSingleObject", errno);
    }
  }

  pid_t pid_;
  int pidfd_;
};

}  // namespace

std::unique_ptr<IStartedExe> SelfUpdateExeStarter::Start(const std::filesystem::path& exe) {
  const std::filesystem::path full = std::filesystem::absolute(exe).lexically_normal();
  const std::string context = "CreateProcessW " + Utf8Of(full);
  const std::string folder = full.parent_path().native();  // the bytes the call takes

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // The HTTP library's sockets are not close-on-exec: the new launcher takes none of them.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string program = full.native();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw ProcessCallException(context, error);

  const int pidfd = PidfdOpen(pid);
  if (pidfd < 0) {
    const int open_error = errno;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    throw ProcessCallException(context, open_error);
  }
  fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  return std::make_unique<PosixLauncherProcess>(pid, pidfd);
}

}  // namespace kova::updater
