// The guard's end of the POSIX game pipe.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "base/errors.h"
#include "game/game_pipe_posix.h"
#include "testkit/game/guard_client.h"

namespace kova::game::testing {
namespace {

// Uses a Unix seqpacket socket, so each send is one message and each recv returns one whole
// message, as Read promises.
class SocketClient final : public TestPipeClient {
 public:
  explicit SocketClient(const std::filesystem::path& path)
      : fd_(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) ThrowErrno(errno, "socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      // errno is saved first because close may overwrite it before the throw.
      const int error = errno;
      ::close(fd_);
      ThrowErrno(error, "connect " + path.string());
    }
  }
  ~SocketClient() override { Close(); }

  void Write(std::span<const std::uint8_t> message) override {
    // MSG_NOSIGNAL turns a closed peer into an error from send instead of a SIGPIPE that would end
    // the test process.
    if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) < 0) ThrowErrno(errno, "send");
  }
  std::optional<std::vector<std::uint8_t>> Read() override {
    std::vector<std::uint8_t> buffer(4096);
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got < 0) ThrowErrno(errno, "recv");
    // A zero-length recv means the server closed the socket, which maps to no message.
    if (got == 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(got));
    return buffer;
  }
  void Close() override {
    // Safe to call twice: the destructor calls it again after an explicit Close.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<TestPipeClient> ConnectGuardClient(const std::string& pipe_name) {
  // GamePipePath turns the launcher's pipe name into the socket path that the server listens on.
  return std::make_unique<SocketClient>(GamePipePath(pipe_name));
}

std::uint32_t GuardProcessId() { return static_cast<std::uint32_t>(::getpid()); }

const char* GameProgramPath() { return "system/l2.run"; }

}  // namespace kova::game::testing
