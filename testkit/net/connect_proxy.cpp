/*
 * The constructor binds a loopback listener and starts an acceptor thread. Each accepted client
 * gets a worker thread that reads the request head and answers it, and for a CONNECT it relays
 * both ways to a new loopback connection. mu_ guards targets_, open_fds_, workers_ and stopping_.
 * Every socket in use sits in open_fds_, so Stop can shut them all down, which ends the relays and
 * lets the workers finish before they are joined.
 */
#include "testkit/net/connect_proxy.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

#include "testkit/net/loopback_socket.h"

namespace kova::testkit {
namespace {

// Caps the head. A longer head gets the same empty result as a client that left.
constexpr std::size_t kMaxHead = 8192;

// The request head up to its blank line, or empty when the client went away first. Reads one
// byte at a time so that nothing after the head is taken from the tunnel.
std::string ReadHead(int fd) {
  std::string head;
  char c = 0;
  while (head.size() < kMaxHead && ReceiveSome(fd, &c, 1) == 1) {
    head += c;
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return head;
  }
  return {};
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // A result of zero or an error counts as a lost peer.
    const std::ptrdiff_t n = SendSome(fd, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

ConnectProxy::ConnectProxy() {
  InitSockets();
  listen_fd_ = BindLoopback(port_);
  if (!Listen(listen_fd_, 64)) throw std::runtime_error("connect proxy: cannot listen");
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ConnectProxy::~ConnectProxy() { Stop(); }

std::string ConnectProxy::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::Targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}

void ConnectProxy::Stop() {
  {
    std::lock_guard lock(mu_);
    // A second Stop, such as the destructor's after an explicit Stop, returns here once the
    // acceptor has been joined.
    if (stopping_ && !acceptor_.joinable()) return;
    stopping_ = true;
    // Shutdown, rather than close, wakes the workers' blocked reads while each worker still owns
    // the closing of its own sockets.
    for (int fd : open_fds_) ShutdownBoth(fd);
  }
  if (acceptor_.joinable()) {
    // The acceptor may be blocked on the listener, so the listener is woken before the join.
    // AcceptLoop then ends, or Track refuses the new socket.
    WakeListener(listen_fd_, port_);
    acceptor_.join();
  }
  if (listen_fd_ >= 0) CloseSocket(listen_fd_);
  listen_fd_ = -1;
  // The workers are moved out under the lock and joined outside it, because each worker takes mu_
  // as it finishes.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
}

// False (and the socket closed) once the proxy is stopping.
bool ConnectProxy::Track(int fd) {
  std::lock_guard lock(mu_);
  if (stopping_) {
    CloseSocket(fd);
    return false;
  }
  open_fds_.insert(fd);
  return true;
}

void ConnectProxy::AcceptLoop() {
  for (;;) {
    const int fd = AcceptConnection(listen_fd_);
    if (fd == kNoSocket || !Track(fd)) return;
    std::lock_guard lock(mu_);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void ConnectProxy::Relay(int from, int to) {
  char buffer[16384];
  for (;;) {
    const std::ptrdiff_t n = ReceiveSome(from, buffer, sizeof buffer);
    // Ends on end of stream, on an error or on a failed send. ShutdownSend then passes the end to
    // the other side, so the opposite relay also ends.
    if (n <= 0 || !SendAll(to, {buffer, static_cast<std::size_t>(n)})) break;
  }
  ShutdownSend(to);
}

void ConnectProxy::Serve(int client) {
  SetNoDelay(client);
  const std::string head = ReadHead(client);
  // "CONNECT host:port HTTP/1.1"
  const std::size_t a = head.find(' ');
  const std::size_t b = head.find(' ', a + 1);
  const std::string method = head.substr(0, a);
  const std::string target = b == std::string::npos ? std::string() : head.substr(a + 1, b - a - 1);
  // For "CONNECT localhost:4431 HTTP/1.1" the target is "localhost:4431" and the port is 4431.
  // rfind splits at the last colon, and the host is never used.
  const std::size_t colon = target.rfind(':');
  std::uint16_t port = 0;
  int upstream = kNoSocket;
  // A method other than CONNECT, a target without a colon, or a port that does not parse into
  // 0..65535 gets a 502 and is not recorded.
  if (method == "CONNECT" && colon != std::string::npos &&
      std::from_chars(target.data() + colon + 1, target.data() + target.size(), port).ec ==
          std::errc()) {
    {
      std::lock_guard lock(mu_);
      targets_.push_back(target);
    }
    upstream = ConnectLoopback(port);
  }
  if (upstream == kNoSocket || !Track(upstream)) {
    SendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
  } else {
    SetNoDelay(upstream);
    if (SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
      // One direction runs on a new thread and the other here. Both must end before the upstream
      // socket is closed.
      std::thread back([this, upstream, client] { Relay(upstream, client); });
      Relay(client, upstream);
      back.join();
    }
    // Each socket leaves open_fds_ under the lock before it is closed, so Stop never shuts down a
    // number that was already closed.
    std::lock_guard lock(mu_);
    open_fds_.erase(upstream);
    CloseSocket(upstream);
  }
  std::lock_guard lock(mu_);
  open_fds_.erase(client);
  CloseSocket(client);
}

}  // namespace kova::testkit
