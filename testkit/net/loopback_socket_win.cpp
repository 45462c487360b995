/*
 * The Winsock build of the loopback calls. A SOCKET is narrowed to an int handle and widened back
 * at each call. Winsock is started once per process: by InitSockets, and lazily by BindLoopback
 * and ConnectLoopback. Sockets are created non-inheritable. Lengths are capped for send and recv
 * because Winsock takes an int.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "testkit/net/loopback_socket.h"

namespace kova::testkit {
namespace {

// Winsock's handles are small kernel handle values; OpenSSL narrows them to int the same way.
SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }
// INVALID_SOCKET becomes kNoSocket, so callers compare against one value on both platforms.
SocketHandle Handle(SOCKET socket) {
  return socket == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(socket);
}

sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

SOCKET NewSocket() {
  // Not inheritable: a child process must not keep a test server's connection open.
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

void InitSockets() {
  static std::once_flag once;
  // call_once starts Winsock a single time however many callers reach this. If WSAStartup fails,
  // the throw leaves the flag unset, so the next call tries again.
  std::call_once(once, [] {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  });
}

SocketHandle BindLoopback(std::uint16_t& port, std::uint16_t wanted) {
  InitSockets();
  const SOCKET s = NewSocket();
  sockaddr_in addr = LoopbackAddress(wanted);
  int len = sizeof addr;
  // getsockname reports the port the system chose when `wanted` is 0. The socket is closed before
  // throwing on any failure.
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (s != INVALID_SOCKET) closesocket(s);
    throw std::runtime_error("cannot bind a socket to 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  return Handle(s);
}

bool Listen(SocketHandle listener, int backlog) { return listen(Native(listener), backlog) == 0; }

SocketHandle AcceptConnection(SocketHandle listener) {
  for (;;) {
    const SOCKET s = accept(Native(listener), nullptr, nullptr);
    if (s != INVALID_SOCKET) return Handle(s);
    const int error = WSAGetLastError();
    // WSAEINTR and WSAECONNRESET (a pending connection dropped before acceptance) retry. Any other
    // error ends with kNoSocket.
    if (error != WSAEINTR && error != WSAECONNRESET) return kNoSocket;
  }
}

// Winsock does not wake a blocked accept on shutdown: connect once, so that it returns.
void WakeListener(SocketHandle, std::uint16_t port) {
  // The woken accept returns this connection as a real socket. The caller has to check its stop
  // flag and close it, as ScriptedServer's AcceptLoop does.
  const SocketHandle s = ConnectLoopback(port);
  if (s != kNoSocket) CloseSocket(s);
}

SocketHandle ConnectLoopback(std::uint16_t port) {
  InitSockets();
  const SOCKET s = NewSocket();
  if (s == INVALID_SOCKET) return kNoSocket;
  const sockaddr_in addr = LoopbackAddress(port);
  if (connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(s);
    return kNoSocket;
  }
  return Handle(s);
}

std::ptrdiff_t ReceiveSome(SocketHandle socket, char* data, std::size_t size) {
  // The cap at 1 << 30 bytes keeps the int cast from overflowing. A larger request simply moves
  // fewer bytes, which looping callers such as Connection::Write already handle.
  return recv(Native(socket), data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
}

std::ptrdiff_t SendSome(SocketHandle socket, const char* data, std::size_t size) {
  return send(Native(socket), data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
}

// WSAGetLastError is kept per thread, like errno, so it must be read before another Winsock call
// on this thread replaces it.
bool LastErrorWasReset() { return WSAGetLastError() == WSAECONNRESET; }

void SetNoDelay(SocketHandle socket) {
  BOOL one = TRUE;
  setsockopt(Native(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
             sizeof one);
}

void ShutdownSend(SocketHandle socket) { shutdown(Native(socket), SD_SEND); }
void ShutdownBoth(SocketHandle socket) { shutdown(Native(socket), SD_BOTH); }
void CloseSocket(SocketHandle socket) { closesocket(Native(socket)); }

void ResetAndClose(SocketHandle socket) {
  // Linger on with a zero timeout makes closesocket abort the connection with an RST.
  linger hard{1, 0};
  setsockopt(Native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
             sizeof hard);
  closesocket(Native(socket));
}

}  // namespace kova::testkit
