// TCP over 127.0.0.1 for the test servers and their tests: BSD sockets or Winsock behind one set
// of calls. Handles are ints, as OpenSSL's SSL_set_fd takes them on both platforms.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kova::testkit {

using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;

// Starts Winsock, or makes a peer that goes away mid-write harmless on POSIX (no SIGPIPE).
void InitSockets();

// A socket bound to 127.0.0.1 on a free port (or on `wanted`), given in `port`; throws when that
// fails.
SocketHandle BindLoopback(std::uint16_t& port, std::uint16_t wanted = 0);
bool Listen(SocketHandle listener, int backlog);
// The next connection, or kNoSocket once the listener was woken by WakeListener or closed.
SocketHandle AcceptConnection(SocketHandle listener);
// Makes a blocked AcceptConnection return; the caller then sees its stop flag.
void WakeListener(SocketHandle listener, std::uint16_t port);

// A connected socket to 127.0.0.1:port, or kNoSocket.
SocketHandle ConnectLoopback(std::uint16_t port);

// Bytes moved, 0 at the end of the stream, negative on an error.
std::ptrdiff_t ReceiveSome(SocketHandle socket, char* data, std::size_t size);
std::ptrdiff_t SendSome(SocketHandle socket, const char* data, std::size_t size);
// Whether the last failed call on this thread failed because the peer reset the connection.
bool LastErrorWasReset();

void SetNoDelay(SocketHandle socket);
void ShutdownSend(SocketHandle socket);
void ShutdownBoth(SocketHandle socket);
void CloseSocket(SocketHandle socket);
// Closes with an immediate reset (RST) instead of an orderly end.
void ResetAndClose(SocketHandle socket);

}  // namespace kova::testkit
