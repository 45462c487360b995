#include "game/game_pipe_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/path_text.h"
#include "base/process_info.h"

namespace kova::game {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

enum class Wait { kReady, kTimedOut, kCancelled };

// Waits for `events` on `fd` until the deadline (none: no limit) or the cancellation.
Wait WaitFor(int fd, short events, std::optional<Clock::time_point> deadline,
             const CancelToken& cancel) {
  if (cancel.IsCancelled()) return Wait::kCancelled;
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) ThrowErrno(errno, "eventfd");
  CancelRegistration on_stop = cancel.OnCancel([fd = wake.get()] { ::eventfd_write(fd, 1); });
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return Wait::kTimedOut;
      timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    pollfd fds[2] = {{fd, events, 0}, {wake.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, "poll the game pipe");
    }
    if (cancel.IsCancelled()) return Wait::kCancelled;
    // Errors and hang-ups count as ready: the call that follows reports them.
    if (fds[0].revents != 0) return Wait::kReady;
  }
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// The name becomes a file name: it may not climb out of the folder or hide.
void CheckName(const std::string& name) {
  if (name.empty() || name.front() == '.' || !std::all_of(name.begin(), name.end(), IsNameChar)) {
    throw ArgumentException("not a pipe name: " + name);
  }
}

// Whose a folder may be: the user's own private folder is the user's alone and written by nobody
// else; a folder above it may be the system's (root's) too, and written by others where it is
// sticky (each may then rename or remove only their own entries).
enum class Whose { kTheUsersAlone, kTheUsersOrTheSystems };

bool OwnerFits(uid_t owner, Whose whose) {
  return owner == ::geteuid() || (whose == Whose::kTheUsersOrTheSystems && owner == 0);
}

// Whether `st` is a folder in which nobody else can rename, remove or put an entry.
bool NobodyElseCanChange(const struct stat& st, Whose whose) {
  return S_ISDIR(st.st_mode) && OwnerFits(st.st_uid, whose) &&
         ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 ||
          (whose == Whose::kTheUsersOrTheSystems && (st.st_mode & S_ISVTX) != 0));
}

// `path` and every folder above it as written must be folders (links followed) that only the
// user and the system can change, and a link among them must be the user's or the system's (its
// owner may point it elsewhere even in a sticky folder).
void CheckChain(const std::filesystem::path& path, const std::filesystem::path& folder) {
  for (std::filesystem::path above = path; !above.empty(); above = above.parent_path()) {
    struct stat entry {};
    struct stat st {};
    if (::lstat(above.c_str(), &entry) != 0 || ::stat(above.c_str(), &st) != 0) {
      ThrowErrno(errno, "stat " + Utf8Of(above));
    }
    if ((S_ISLNK(entry.st_mode) && !OwnerFits(entry.st_uid, Whose::kTheUsersOrTheSystems)) ||
        !NobodyElseCanChange(st, Whose::kTheUsersOrTheSystems)) {
      throw UnauthorizedAccessException("the pipe folder " + Utf8Of(folder) + " lies in " +
                                        Utf8Of(above) +
                                        ", which another user may change; it is not used");
    }
    if (above == above.root_path() || above.parent_path() == above) break;
  }
}

// Every folder from `existing` (a folder that exists) up to the root, both as written and with
// links resolved, must be one that only the user and the system can change; otherwise someone
// else could move the pipe folder away, put their own in its place, or point a link on the way
// elsewhere, between the checks and the bind.
void CheckFoldersAbove(const std::filesystem::path& existing, const std::filesystem::path& folder) {
  CheckChain(existing, folder);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(existing.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) ThrowErrno(errno, "resolve " + Utf8Of(existing));
  CheckChain(resolved.get(), folder);
}

// The folder must be a real folder of the current user that nobody else may enter, below
// folders that nobody else may change. Missing folders above it are made private too.
void MakePrivateFolder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  std::filesystem::path above = folder.parent_path();
  for (; !above.empty() && above != above.root_path(); above = above.parent_path()) {
    struct stat st {};
    if (::lstat(above.c_str(), &st) == 0) break;
    missing.push_back(above);
  }
  CheckFoldersAbove(above.empty() ? std::filesystem::path(".") : above, folder);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      ThrowErrno(errno, "create " + Utf8Of(*it));
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    ThrowErrno(errno, "create " + Utf8Of(folder));
  }
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    int error = errno;
    // O_NOFOLLOW with O_DIRECTORY reports a link to a folder as "not a folder".
    struct stat st {};
    if (error == ENOTDIR && ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) error = ELOOP;
    ThrowErrno(error, "open " + Utf8Of(folder));
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) ThrowErrno(errno, "stat " + Utf8Of(folder));
  if (st.st_uid != ::geteuid()) {
    throw UnauthorizedAccessException("the pipe folder " + Utf8Of(folder) +
                                      " belongs to another user");
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) {
    ThrowErrno(errno, "chmod " + Utf8Of(folder));
  }
}

}  // namespace

bool IsPrivateRuntimeFolder(const std::filesystem::path& runtime) {
  struct stat st {};
  return ::lstat(runtime.c_str(), &st) == 0 && NobodyElseCanChange(st, Whose::kTheUsersAlone);
}

std::filesystem::path DefaultGamePipeFolder() {
  // The runtime folder only when it is the user's own, as the system makes it; one pointed at a
  // shared folder (XDG_RUNTIME_DIR=/tmp) counts as none.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && IsPrivateRuntimeFolder(runtime)) {
    return std::filesystem::path(runtime) / "kova-launcher";
  }
  // Never a shared temporary folder: another user could take the name there first.
  const std::filesystem::path data = process::LocalAppDataFolder();
  if (data.empty()) {
    throw InvalidOperationException(
        "the game pipe has no folder: neither XDG_RUNTIME_DIR nor a per-user folder is known");
  }
  return data / "Telvora" / "pipes";
}

std::filesystem::path GamePipePath(const std::string& name) {
  return DefaultGamePipeFolder() / name;
}

std::unique_ptr<IGamePipe> CreateGamePipe(const std::string& name) {
  return UnixGamePipe::Create(name, DefaultGamePipeFolder());
}

std::unique_ptr<UnixGamePipe> UnixGamePipe::Create(const std::string& name,
                                                   const std::filesystem::path& folder) {
  CheckName(name);
  MakePrivateFolder(folder);
  const std::filesystem::path path = folder / name;
  const std::string context = "bind " + Utf8Of(path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A cut path would bind somewhere else.
  if (path.native().size() >= sizeof(address.sun_path)) ThrowErrno(ENAMETOOLONG, context);
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);

  Fd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) ThrowErrno(errno, "socket");
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // Only the first instance of a name may exist.
    if (errno == EADDRINUSE) ThrowIoError(IoError::kAlreadyExists, EADDRINUSE, context);
    ThrowErrno(errno, context);
  }
  // The socket is ours from here on: remove it on every failure below.
  std::unique_ptr<UnixGamePipe> pipe(new UnixGamePipe(listener.release(), path));
  if (::chmod(path.c_str(), 0600) != 0) ThrowErrno(errno, "chmod " + Utf8Of(path));
  if (::listen(pipe->listener_, 1) != 0) ThrowErrno(errno, "listen " + Utf8Of(path));
  return pipe;
}

UnixGamePipe::UnixGamePipe(int listener, std::filesystem::path path)
    : listener_(listener), path_(std::move(path)) {}

UnixGamePipe::~UnixGamePipe() { Dispose(); }

void UnixGamePipe::CloseListener() noexcept {
  if (listener_ < 0) return;
  ::close(listener_);
  listener_ = -1;
  ::unlink(path_.c_str());
}

void UnixGamePipe::WaitForConnectionAsync(CancelToken cancel) {
  if (disposed_) throw ObjectDisposedException("the game pipe is closed");
  if (client_ >= 0) return;
  for (;;) {
    if (WaitFor(listener_, POLLIN, std::nullopt, cancel) == Wait::kCancelled) {
      throw OperationCancelled();
    }
    Fd peer(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (peer.get() < 0) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      ThrowErrno(errno, "accept " + Utf8Of(path_));
    }
    ucred cred{};
    socklen_t size = sizeof(cred);
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
      ThrowErrno(errno, "SO_PEERCRED");
    }
    // Only the user itself and the system may talk to the launcher; anyone else is turned
    // away and the pipe keeps waiting, as the system does with a refused client.
    if (cred.uid != ::geteuid() && cred.uid != 0) continue;
    client_ = peer.release();
    client_pid_ = cred.pid;
    // One client only: nobody else can connect from here on.
    CloseListener();
    return;
  }
}

std::uint32_t UnixGamePipe::ClientProcessId() {
  if (client_ < 0) ThrowErrno(ENOTCONN, "SO_PEERCRED");
  return static_cast<std::uint32_t>(client_pid_);
}

std::optional<std::vector<std::uint8_t>> UnixGamePipe::ReadFrameAsync(
    std::chrono::milliseconds within, CancelToken cancel) {
  if (disposed_) throw ObjectDisposedException("the game pipe is closed");
  if (!rest_.Empty()) return rest_.Next();
  if (client_ < 0) ThrowErrno(ENOTCONN, "read from the game pipe");
  if (within < std::chrono::milliseconds::zero()) ThrowReadTimeout(within);
  const auto deadline = Clock::now() + within;
  for (;;) {
    switch (WaitFor(client_, POLLIN, deadline, cancel)) {
      case Wait::kCancelled:
        throw OperationCancelled();
      case Wait::kTimedOut:
        ThrowReadTimeout(within);
      case Wait::kReady:
        break;
    }
    // A plain read into 64 bytes would drop the rest of the record: learn its size first.
    const ssize_t size = ::recv(client_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (size < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      if (errno == ECONNRESET) return std::nullopt;
      ThrowErrno(errno, "read from the game pipe");
    }
    if (size == 0) {
      // The end of the stream or an empty record; both read as a closed client.
      std::uint8_t ignored;
      (void)::recv(client_, &ignored, sizeof(ignored), MSG_DONTWAIT);
      return std::nullopt;
    }
    std::vector<std::uint8_t> message(static_cast<std::size_t>(size));
    const ssize_t got = ::recv(client_, message.data(), message.size(), MSG_DONTWAIT);
    if (got < 0) ThrowErrno(errno, "read from the game pipe");
    message.resize(static_cast<std::size_t>(got));
    return rest_.Start(std::move(message));
  }
}

void UnixGamePipe::WriteFrameAsync(std::span<const std::uint8_t> bytes, CancelToken cancel) {
  if (disposed_) throw ObjectDisposedException("the game pipe is closed");
  if (client_ < 0) ThrowErrno(ENOTCONN, "write to the game pipe");
  for (;;) {
    if (cancel.IsCancelled()) throw OperationCancelled();
    // MSG_NOSIGNAL: a gone client is an error here, never a SIGPIPE.
    const ssize_t sent = ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) ThrowErrno(errno, "write to the game pipe");
    if (WaitFor(client_, POLLOUT, std::nullopt, cancel) == Wait::kCancelled) {
      throw OperationCancelled();
    }
  }
}

void UnixGamePipe::Dispose() noexcept {
  if (disposed_) return;
  disposed_ = true;
  CloseListener();
  if (client_ >= 0) {
    ::close(client_);
    client_ = -1;
  }
}

}  // namespace kova::game
