/*
 * Implements a scripted HTTP/1.1 test server. One acceptor thread takes loopback connections and,
 * unless the accept action resets or closes them, starts one worker per connection. Each worker
 * optionally completes a TLS handshake, reads request heads and Content-Length bodies through
 * Connection, and records each request. Answer then writes the scripted reply, applying delays,
 * slicing, chunking, stalls and early closes. Routes, responders, recorded requests, open sockets
 * and the stopping flag are shared across threads under mu_. Stop sets the flag, shuts the
 * sockets, wakes all waits, then joins every thread.
 */
#include "testkit/net/scripted_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "testkit/net/loopback_socket.h"
#include "testkit/net/test_ca.h"

namespace kova::testkit {
namespace {

// Limit on buffered bytes with no blank line in them; past it the connection is given up.
constexpr std::size_t kMaxRequestHead = 65'536;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Header names are compared case-insensitively, as HTTP defines them.
bool HasHeader(const Headers& headers, const std::string& name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return Lower(h.first) == Lower(name); });
}

std::string ReasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      // Other codes still get a well-formed status line; clients read only the number.
      return "Status";
  }
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::optional<RecordedRequest> ParseHead(std::string_view head) {
  RecordedRequest r;
  // For a head with no CRLF, `end` is npos and the whole head is taken as the request line.
  std::size_t end = head.find("\r\n");
  const std::string_view line = head.substr(0, end);
  const std::size_t a = line.find(' ');
  const std::size_t b = line.find(' ', a + 1);
  // The request line needs two spaces. "GET /x HTTP/1.1" gives method "GET" and target "/x"; the
  // protocol is not kept.
  if (a == std::string_view::npos || b == std::string_view::npos) return std::nullopt;
  r.method = std::string(line.substr(0, a));
  r.target = std::string(line.substr(a + 1, b - a - 1));
  // Each pass takes the next CRLF-terminated line. Lines with no colon are skipped, including the
  // final empty line. Trim also strips a stray CR.
  while (end != std::string_view::npos && end + 2 < head.size()) {
    const std::size_t start = end + 2;
    end = head.find("\r\n", start);
    const std::string_view h = head.substr(start, end - start);
    const std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    r.headers.emplace_back(std::string(Trim(h.substr(0, colon))),
                           std::string(Trim(h.substr(colon + 1))));
  }
  return r;
}

}  // namespace

// Binds to port 0 to learn a free port, then closes the socket. The port can be taken before the
// caller binds it, which is why NginxServer retries.
std::uint16_t UnusedPort() {
  std::uint16_t port = 0;
  CloseSocket(BindLoopback(port));
  return port;
}

SilentListener::SilentListener() {
  fd_ = BindLoopback(port_);
  // This code listens and never calls accept, so clients connect into the backlog and get no
  // answer.
  if (!Listen(fd_, 16)) throw std::runtime_error("silent listener: cannot listen");
}

SilentListener::~SilentListener() { CloseSocket(fd_); }

// One accepted socket, with TLS on top in TLS mode.
class ScriptedServer::Connection {
 public:
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Connection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }

  // Bytes received, 0 at the end of the stream or on an error.
  std::size_t Read(char* data, std::size_t size) {
    if (ssl_ == nullptr) {
      const std::ptrdiff_t n = ReceiveSome(fd_, data, size);
      // Errors and end of stream both become 0, so callers treat either one as the client having
      // gone.
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    std::size_t got = 0;
    // Any SSL_read_ex failure, including a received close_notify, also reads as 0.
    return SSL_read_ex(ssl_, data, size, &got) == 1 ? got : 0;
  }

  bool Write(std::string_view data) {
    while (!data.empty()) {
      std::size_t sent = 0;
      if (ssl_ == nullptr) {
        const std::ptrdiff_t n = SendSome(fd_, data.data(), data.size());
        // Partial sends loop until all bytes are out. A zero or negative return gives up with
        // false.
        if (n <= 0) return false;
        sent = static_cast<std::size_t>(n);
      } else if (SSL_write_ex(ssl_, data.data(), data.size(), &sent) != 1) {
        return false;
      }
      data.remove_prefix(sent);
    }
    return true;
  }

  void CloseNotify() {
    // Sends TLS close_notify before the socket closes, so a TLS client sees an orderly end. Does
    // nothing in plain mode.
    if (ssl_ != nullptr) SSL_shutdown(ssl_);
  }

  // The next request head ("...\r\n\r\n"), or none when the client went away.
  std::optional<std::string> ReadHead() {
    for (;;) {
      // Bytes after the head stay in pending_ for ReadBody or for the next pipelined request.
      const std::size_t end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = pending_.substr(0, end + 4);
        pending_.erase(0, end + 4);
        return head;
      }
      // The check runs before each read, so the buffer can reach kMaxRequestHead plus one
      // 4096-byte read before the connection is given up.
      if (pending_.size() > kMaxRequestHead) return std::nullopt;
      char buffer[4096];
      const std::size_t n = Read(buffer, sizeof buffer);
      if (n == 0) return std::nullopt;
      pending_.append(buffer, n);
    }
  }

  // The next `size` bytes, or none when the client went away first.
  std::optional<std::string> ReadBody(std::size_t size) {
    while (pending_.size() < size) {
      char buffer[4096];
      const std::size_t n = Read(buffer, sizeof buffer);
      if (n == 0) return std::nullopt;
      pending_.append(buffer, n);
    }
    // The body comes first from bytes already buffered with the head, and only then from new
    // reads.
    std::string body = pending_.substr(0, size);
    pending_.erase(0, size);
    return body;
  }

 private:
  int fd_;
  SSL* ssl_;
  std::string pending_;
};

ScriptedServer::ScriptedServer(Mode mode, std::uint16_t wanted_port) : mode_(mode) {
  // A client that goes away mid-answer must not kill the test process.
  InitSockets();
  if (mode_ == Mode::kTls) {
    const TestCertificates certs = MakeTestCertificates();
    std::random_device random;
    // The folder holds only the CA file for clients. The server certificate and key go straight
    // into the SSL_CTX.
    dir_ = std::filesystem::temp_directory_path() /
           ("kova-net-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(dir_);
    ca_file_ = dir_ / "ca.pem";
    std::ofstream(ca_file_, std::ios::binary) << certs.CaPem();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate(ctx, certs.server_cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, certs.server_key.get()) != 1) {
      SSL_CTX_free(ctx);
      throw std::runtime_error("scripted server: cannot set up TLS");
    }
    ssl_ctx_ = ctx;
  }
  // The listener opens only after TLS setup succeeds. The acceptor thread starts last, once
  // everything it reads is in place.
  listen_fd_ = BindLoopback(port_, wanted_port);
  if (!Listen(listen_fd_, 64)) throw std::runtime_error("scripted server: cannot listen");
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  Stop();
  // ssl_ctx_ is stored untyped and cast back to free it.
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string ScriptedServer::BaseUrl() const {
  return std::string(mode_ == Mode::kTls ? "https" : "http") +
         "://localhost:" + std::to_string(port_) + "/";
}

void ScriptedServer::Route(const std::string& target, ScriptedRoute route) {
  std::lock_guard lock(mu_);
  // A second Route for the same target replaces the first.
  routes_[target] = std::move(route);
}

void ScriptedServer::Respond(const std::string& target,
                             std::function<ScriptedRoute(const RecordedRequest&)> responder) {
  std::lock_guard lock(mu_);
  // A responder for a target is called per request, and its result replaces any fixed route.
  responders_[target] = std::move(responder);
}

std::vector<RecordedRequest> ScriptedServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void ScriptedServer::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    // Returns early only after an earlier Stop has joined the acceptor, so calling Stop and then
    // the destructor is harmless.
    if (stopping_ && !acceptor_.joinable()) return;
    stopping_ = true;
    // Shutting both directions wakes workers blocked in reads, which then see end of stream and
    // finish.
    for (int fd : open_fds_) ShutdownBoth(fd);
  }
  // Wakes answers parked in Wait or WaitForStop (hold, stall, delays), which then return false.
  stop_cv_.notify_all();
  // The acceptor is woken only after stopping_ is set. Whatever connection it then accepts is
  // closed, and the loop exits.
  if (listen_fd_ >= 0 && acceptor_.joinable()) WakeListener(listen_fd_, port_);
  if (acceptor_.joinable()) acceptor_.join();
  if (listen_fd_ >= 0) CloseSocket(listen_fd_);
  listen_fd_ = -1;
  {
    std::lock_guard lock(mu_);
    // The worker list is taken only after the acceptor has been joined, so no new worker can be
    // added behind it.
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
}

void ScriptedServer::AcceptLoop() {
  for (;;) {
    const int fd = AcceptConnection(listen_fd_);
    if (fd == kNoSocket) return;
    // stopping_ is checked under the same lock Stop sets it with. A connection is therefore either
    // registered before Stop shuts the open sockets or closed here.
    std::lock_guard lock(mu_);
    if (stopping_) {
      CloseSocket(fd);
      return;
    }
    ++accepted_;
    // The accept action is read once per connection, at the moment it is accepted.
    const OnAccept action = on_accept_;
    if (action == OnAccept::kReset) {
      ResetAndClose(fd);
      continue;
    }
    if (action == OnAccept::kClose) {
      CloseSocket(fd);
      continue;
    }
    // The socket is registered before its worker starts, so Stop can always shut it.
    open_fds_.insert(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

bool ScriptedServer::Wait(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // True when the whole delay passed, false when Stop came first. Callers then abandon the reply.
  return !stop_cv_.wait_for(lock, d, [this] { return stopping_; });
}

void ScriptedServer::WaitForStop() {
  std::unique_lock lock(mu_);
  stop_cv_.wait(lock, [this] { return stopping_; });
}

void ScriptedServer::Serve(int fd) {
  SetNoDelay(fd);
  SSL* ssl = nullptr;
  bool ok = true;
  if (mode_ == Mode::kTls && on_accept_ == OnAccept::kAlert) {
    // One read takes (at least the start of) the client's hello; the answer is a lone alert
    // record: fatal (2), handshake_failure (40).
    char hello[4096];
    ok = ReceiveSome(fd, hello, sizeof hello) > 0;
    static constexpr char kAlert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28};
    if (ok) SendSome(fd, kAlert, sizeof kAlert);
    ShutdownSend(fd);
    // Closing with the client's bytes unread would reset the connection under the alert.
    while (ok) ok = ReceiveSome(fd, hello, sizeof hello) > 0;
  } else if (mode_ == Mode::kTls) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    ok = ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1;
    // Clears OpenSSL's per-thread error queue, so a failed handshake leaves nothing behind for
    // later calls on this thread.
    ERR_clear_error();
  }
  {
    // The Connection, and with it the SSL object, is destroyed at the end of this scope, before
    // the socket is closed below.
    Connection c(fd, ssl);
    while (ok) {
      const auto head = c.ReadHead();
      if (!head) break;
      auto request = ParseHead(*head);
      if (!request) break;
      bool complete = true;
      // Every Content-Length header reads a body. A value strtoul cannot parse, such as "abc",
      // counts as 0 bytes.
      for (const auto& [name, value] : request->headers) {
        if (Lower(name) != "content-length") continue;
        const auto body = c.ReadBody(std::strtoul(value.c_str(), nullptr, 10));
        complete = body.has_value();
        if (complete) request->body = *body;
      }
      // A body cut short ends the connection, and that request is not recorded.
      if (!complete) break;
      {
        std::lock_guard lock(mu_);
        // Each request is recorded before it is answered, so Requests lists it even when the
        // answer holds or stalls.
        requests_.push_back(*request);
      }
      ok = Answer(c, *request);
    }
    ERR_clear_error();
  }
  std::lock_guard lock(mu_);
  open_fds_.erase(fd);
  CloseSocket(fd);
}

// True when the connection may carry another request.
bool ScriptedServer::Answer(Connection& c, const RecordedRequest& request) {
  ScriptedRoute route;
  {
    std::lock_guard lock(mu_);
    const auto it = routes_.find(request.target);
    // A target with no route gets 404 with an empty body, unless a responder supplies something
    // else.
    route = it != routes_.end() ? it->second : ScriptedRoute{.status = 404};
  }
  std::function<ScriptedRoute(const RecordedRequest&)> responder;
  {
    std::lock_guard lock(mu_);
    const auto it = responders_.find(request.target);
    if (it != responders_.end()) responder = it->second;
  }
  // The responder runs without mu_ held, so it can call Route or Requests.
  if (responder) route = responder(request);
  // A hold sends nothing until Stop, then drops the connection.
  if (route.hold) {
    WaitForStop();
    return false;
  }
  if (route.delay_before_headers.count() > 0 && !Wait(route.delay_before_headers)) return false;

  std::string head =
      "HTTP/1.1 " + std::to_string(route.status) + " " + ReasonOf(route.status) + "\r\n";
  // Route headers are written verbatim. Framing headers are added only as `length` asks.
  for (const auto& [name, value] : route.headers) head += name + ": " + value + "\r\n";
  const bool chunked = route.length == ScriptedRoute::Length::kChunked;
  if (chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (route.length == ScriptedRoute::Length::kAuto &&
             !HasHeader(route.headers, "Content-Length") &&
             !HasHeader(route.headers, "Transfer-Encoding")) {
    // kAuto adds Content-Length only when the route sets neither framing header. kNone adds
    // nothing, and the close below marks the end of the body.
    head += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
  }
  head += "\r\n";
  if (!c.Write(head)) return false;

  const std::string& body = route.body;
  std::size_t limit = body.size();
  if (route.stall_after) limit = std::min(limit, *route.stall_after);
  if (route.close_after) limit = std::min(limit, *route.close_after);
  // A slice of 0 means the whole limit in one write. The max with 1 keeps the slice nonzero when
  // the limit is 0.
  const std::size_t slice = route.slice > 0 ? route.slice : std::max<std::size_t>(1, limit);
  for (std::size_t sent = 0; sent < limit;) {
    // The pause comes between slices, never before the first one.
    if (sent > 0 && route.pause.count() > 0 && !Wait(route.pause)) return false;
    const std::size_t n = std::min(slice, limit - sent);
    std::string piece = body.substr(sent, n);
    if (chunked) {
      char size[32];
      // The chunk size is written in hex, so a 26-byte slice is prefixed "1a\r\n".
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      piece = size + piece + "\r\n";
    }
    if (!c.Write(piece)) return false;
    sent += n;
  }
  // A stall_after of at most the body length (for example 10 of 100 bytes, or exactly 100) sends
  // that much, then holds the connection until Stop. When close_after is also set, the close wins.
  if (route.stall_after && *route.stall_after < body.size() + 1 && !route.close_after) {
    WaitForStop();
    return false;
  }
  // Returning false makes Serve close the socket, which ends a truncated or unframed body.
  // CloseNotify makes that end orderly under TLS.
  if (route.close_after || route.length == ScriptedRoute::Length::kNone) {
    c.CloseNotify();
    return false;
  }
  // The zero-length chunk ends a chunked body. The connection then stays open for the next
  // request.
  if (chunked && !c.Write("0\r\n\r\n")) return false;
  return true;
}

}  // namespace kova::testkit
