/*
 * The POSIX build of the loopback calls, where a handle is the file descriptor itself. Sockets are
 * opened close-on-exec. SIGPIPE is ignored process-wide by InitSockets, and sends also pass
 * MSG_NOSIGNAL, so a peer that has gone away yields an error instead of a signal.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "testkit/net/loopback_socket.h"

namespace kova::testkit {
namespace {

sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

void InitSockets() { signal(SIGPIPE, SIG_IGN); }

SocketHandle BindLoopback(std::uint16_t& port, std::uint16_t wanted) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A fixed port (a demo's) is taken again at once after an earlier run's connections.
  const int reuse = 1;
  if (fd >= 0 && wanted != 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in addr = LoopbackAddress(wanted);
  socklen_t len = sizeof addr;
  // With `wanted` 0 the kernel picks the port, and getsockname reads back which one (0 in, for
  // instance 41873 out). On any failure the descriptor is closed before throwing.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot bind a socket to 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

bool Listen(SocketHandle listener, int backlog) { return listen(listener, backlog) == 0; }

SocketHandle AcceptConnection(SocketHandle listener) {
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    // EINTR and ECONNABORTED (a client gone before it was accepted) retry. Any other error ends
    // with kNoSocket, including the one that follows WakeListener's shutdown.
    if (errno != EINTR && errno != ECONNABORTED) return kNoSocket;
  }
}

// Shutting down the listening socket makes the blocked accept4 fail, so the port argument is not
// needed on this platform.
void WakeListener(SocketHandle listener, std::uint16_t) { shutdown(listener, SHUT_RDWR); }

SocketHandle ConnectLoopback(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  const sockaddr_in addr = LoopbackAddress(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return kNoSocket;
  }
  return fd;
}

std::ptrdiff_t ReceiveSome(SocketHandle socket, char* data, std::size_t size) {
  return recv(socket, data, size, 0);
}

std::ptrdiff_t SendSome(SocketHandle socket, const char* data, std::size_t size) {
  return send(socket, data, size, MSG_NOSIGNAL);
}

// Reads errno, so it must be called right after the failing call, before anything else on the
// thread overwrites it.
bool LastErrorWasReset() { return errno == ECONNRESET; }

void SetNoDelay(SocketHandle socket) {
  int one = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void ShutdownSend(SocketHandle socket) { shutdown(socket, SHUT_WR); }
void ShutdownBoth(SocketHandle socket) { shutdown(socket, SHUT_RDWR); }
void CloseSocket(SocketHandle socket) { close(socket); }

void ResetAndClose(SocketHandle socket) {
  // Linger on with a zero timeout makes close drop unsent data and send an RST instead of an
  // orderly FIN.
  linger hard{1, 0};
  setsockopt(socket, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(socket);
}

}  // namespace kova::testkit
