/*
 * Gives tests two connected stream sockets, each wrapped so that Read and Write block in poll
 * until the socket is ready or the caller's cancel token fires. A cancel writes a byte into a
 * non-blocking pipe owned by the stream. The pipe's read end is polled alongside the socket, which
 * wakes the waiter, and the waiter then throws OperationCancelled.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"
#include "testkit/game/socket_stream.h"

namespace kova::testkit {

namespace {

// A socket whose blocking calls wait in poll together with a wake-up pipe for cancels.
class SocketStream final : public game::IDiscordStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) ThrowLastError("pipe2");
  }
  ~SocketStream() override {
    Close();
    close(wake_[0]);
    close(wake_[1]);
  }

  // May return fewer bytes than the buffer holds, and zero means the peer closed its end.
  std::size_t Read(std::span<std::uint8_t> buffer, const CancelToken& cancel) override {
    Wait(POLLIN, cancel);
    const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
    if (got < 0) ThrowLastError("recv");
    return static_cast<std::size_t>(got);
  }

  void Write(std::span<const std::uint8_t> bytes, const CancelToken& cancel) override {
    // Loops because send on a stream socket may accept only part of the bytes.
    while (!bytes.empty()) {
      Wait(POLLOUT, cancel);
      const ssize_t put = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (put < 0) ThrowLastError("send");
      bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
  }

  void Close() noexcept override {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  void Wait(short events, const CancelToken& cancel) {
    if (fd_ < 0) throw IOException("the stream is closed");
    // The result of write is discarded: if the pipe is full, a byte is already there to wake poll.
    CancelRegistration wake = cancel.OnCancel([this] { (void)!write(wake_[1], "x", 1); });
    for (;;) {
      pollfd fds[2] = {{fd_, events, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno != EINTR) ThrowLastError("poll");
        continue;
      }
      // Checked before the socket, so a cancel wins even when data is also ready.
      if (cancel.IsCancelled()) throw OperationCancelled();
      if (fds[0].revents != 0) return;
      // A wake byte left while this token is not cancelled is drained, and the wait continues.
      char drained[16];
      while (read(wake_[0], drained, sizeof drained) > 0) {
      }
    }
  }

  int fd_;
  int wake_[2];
};

}  // namespace

std::pair<std::unique_ptr<game::IDiscordStream>, std::unique_ptr<game::IDiscordStream>>
StreamPair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) ThrowLastError("socketpair");
  return {std::make_unique<SocketStream>(fds[0]), std::make_unique<SocketStream>(fds[1])};
}

}  // namespace kova::testkit
