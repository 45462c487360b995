// The POSIX twin of the start as the player: posix_spawn without a shell, the same environment
// block, the standard streams on /dev/null and every other descriptor closed in the child (not
// all of the launcher's are close-on-exec: the HTTP library's sockets are not), and a pidfd so
// that a reused pid is never signalled.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/path_text.h"
#include "game/game_environment.h"
#include "game/game_process.h"

namespace kova::game {
namespace {

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// A started process. One waiter thread per process sets Exited; Dispose stops and joins it.
class PosixGameProcess final : public IGameProcess {
 public:
  PosixGameProcess(pid_t pid, int pidfd, int wake)
      : pid_(pid), pidfd_(pidfd), wake_(wake), exited_(std::make_shared<Signal<ProcessExit>>()) {
    waiter_ = std::thread([this] { WaitForEnd(); });
  }
  ~PosixGameProcess() override { Dispose(); }

  std::uint32_t ProcessId() const override { return static_cast<std::uint32_t>(pid_); }
  std::shared_ptr<const Signal<ProcessExit>> Exited() const override { return exited_; }

  bool TryTerminate(std::uint32_t exit_code, int& error) override {
    std::lock_guard lock(mu_);
    if (disposed_) {
      error = kInvalidHandleError;
      return false;
    }
    // POSIX cannot give a killed process an exit code: the waiter reports this one for it.
    const auto before = terminate_code_;
    if (!terminate_code_) terminate_code_ = exit_code;
    if (PidfdSendSignal(pidfd_, SIGKILL) != 0) {
      error = errno;
      terminate_code_ = before;
      return false;
    }
    error = 0;
    return true;
  }

  void Dispose() override {
    {
      std::lock_guard lock(mu_);
      if (disposed_) return;
      disposed_ = true;
      exited_->Set(std::nullopt);
      ::eventfd_write(wake_, 1);
    }
    waiter_.join();
    if (!reaped_) {
      // A child that has ended meanwhile is reaped; one still running is left to run.
      siginfo_t info{};
      ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
    }
    ::close(pidfd_);
    ::close(wake_);
  }

 private:
  void WaitForEnd() {
    pollfd fds[2] = {{pidfd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN)) return;
      if (fds[0].revents != 0) break;
    }
    siginfo_t info{};
    int status;
    do {
      status = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
    } while (status != 0 && errno == EINTR);
    std::lock_guard lock(mu_);
    reaped_ = status == 0;
    if (disposed_) return;
    std::uint32_t code = kUnknownExitCode;
    if (status == 0 && info.si_code == CLD_EXITED) {
      code = static_cast<std::uint32_t>(info.si_status);
    } else if (status == 0 && info.si_status == SIGKILL && terminate_code_) {
      code = *terminate_code_;
    } else if (status == 0) {
      code = 128 + static_cast<std::uint32_t>(info.si_status);  // as a shell reports a signal
    }
    exited_->Set(code);
  }

  const pid_t pid_;
  const int pidfd_;
  const int wake_;
  const std::shared_ptr<Signal<ProcessExit>> exited_;
  std::mutex mu_;
  bool disposed_ = false;
  bool reaped_ = false;
  std::optional<std::uint32_t> terminate_code_;
  std::thread waiter_;
};

// The counterpart of the Windows token text: POSIX has no integrity levels, and a process is
// elevated when its effective user is root.
std::string DescribeToken(pid_t pid) {
  std::string status;
  try {
    status =
        files::ReadFileCapped(PathFromUtf8("/proc/" + std::to_string(pid) + "/status"), 1 << 20);
  } catch (const IOException& e) {
    return "the game's token could not be read (error " + std::to_string(e.NativeCode()) + ")";
  } catch (const UnauthorizedAccessException&) {
    return "the game's token could not be read (error " + std::to_string(EACCES) + ")";
  }
  std::string elevation = "elevation unknown";
  const std::size_t line = status.find("\nUid:");
  if (line != std::string::npos) {
    // Uid: real effective saved filesystem
    std::size_t at = status.find_first_not_of(" \t", status.find_first_of(" \t", line + 5));
    at = status.find_first_not_of(" \t", status.find_first_of(" \t", at));
    if (at != std::string::npos) {
      const std::size_t end = status.find_first_of(" \t\n", at);
      elevation = status.substr(at, end - at) == "0" ? "ELEVATED" : "not elevated";
    }
  }
  return "integrity unknown, " + elevation;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Pointers to the NUL-ended parts of `text`, then a null pointer.
std::vector<char*> Pointers(std::vector<std::string>& parts) {
  std::vector<char*> pointers;
  for (std::string& part : parts) pointers.push_back(part.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> Entries(const std::string& block) {
  std::vector<std::string> entries;
  std::size_t at = 0;
  while (at < block.size() && block[at] != '\0') {
    const std::size_t end = block.find('\0', at);
    entries.push_back(block.substr(at, end - at));
    at = end + 1;
  }
  return entries;
}

// The updater writes a release's files as plain data, so a downloaded program lacks the
// executable bits. The caller has just proved the program's content to be the release's; it gets
// an executable bit wherever it has a read bit. 0, or the errno of a mode change that failed; a
// program that cannot be opened is left to posix_spawn to report.
int MarkRunnable(const std::string& exe) {
  files::File program;
  try {
    program = files::File::Open(PathFromUtf8(exe), files::Access::kRead,
                                files::Disposition::kOpenExisting);
  } catch (const Exception&) {
    return 0;
  }
  const int fd = static_cast<int>(program.native_handle());
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if ((st.st_mode & S_IXUSR) != 0) return 0;
  const mode_t mode = (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2);
  return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

}  // namespace

StartResult internal::StartProcess(const GameStartRequest& request, const std::string& command_line,
                                   const std::string& environment_block) {
  std::vector<std::string> arguments = GameEnvironment::SplitCommandLine(command_line);
  std::vector<std::string> environment = Entries(environment_block);
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);

  if (const int error = MarkRunnable(request.exe); error != 0) {
    return StartResult::Failed(
        error, "the game program could not be made runnable (error " + std::to_string(error) + ")");
  }
  SpawnSetup setup;
  posix_spawn_file_actions_addchdir_np(&setup.actions_, request.working_directory.c_str());
  posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions_, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions_, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
  // The game starts with no blocked and no ignored signals, whatever the launcher's threads do.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes_, &none);
  posix_spawnattr_setsigdefault(&setup.attributes_, &all);
  posix_spawnattr_setflags(&setup.attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int error = posix_spawn(&pid, request.exe.c_str(), &setup.actions_, &setup.attributes_,
                                argv.data(), envp.data());
  if (error != 0) {
    return StartResult::Failed(error, "posix_spawn failed with error " + std::to_string(error));
  }
  const int pidfd = PidfdOpen(pid);
  const int wake = pidfd < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (pidfd < 0 || wake < 0) {
    const int open_error = errno;
    if (pidfd >= 0) ::close(pidfd);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return StartResult::Failed(open_error, "pidfd_open failed with error " +
                                               std::to_string(open_error) +
                                               "; the started game was ended");
  }
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  std::string token = DescribeToken(pid);
  return StartResult::Started(std::make_shared<PosixGameProcess>(pid, pidfd, wake),
                              std::move(token));
}

}  // namespace kova::game
