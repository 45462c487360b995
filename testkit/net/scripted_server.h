// An HTTP(S) server for tests whose every answer is scripted per path: status, raw headers,
// lengths that lie, chunked bodies, delays, throttling, stalls, early closes and resets. It
// listens on 127.0.0.1 (port 0) and is addressed as "localhost"; in TLS mode it makes its own CA
// and server certificate at start. It records every request so tests can check the headers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kova::testkit {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ScriptedRoute {
  enum class Length {
    kAuto,     // Content-Length of the body, unless `headers` already give one or an encoding
    kNone,     // no length: the body ends when the connection closes
    kChunked,  // Transfer-Encoding: chunked, one chunk per slice
  };

  int status = 200;
  Headers headers{};  // sent as given, in order, duplicates kept
  std::string body{};
  Length length = Length::kAuto;
  std::chrono::milliseconds delay_before_headers{0};
  // Body slices of this many bytes with a pause before each but the first (0: one piece).
  std::size_t slice = 0;
  std::chrono::milliseconds pause{0};
  std::optional<std::size_t> stall_after{};  // send this much of the body, then nothing more
  std::optional<std::size_t> close_after{};  // send this much of the body, then close
  bool hold = false;                         // read the request and never answer
};

struct RecordedRequest {
  std::string method;
  std::string target;
  Headers headers;   // as received, in order
  std::string body;  // as many bytes as Content-Length announced
};

class ScriptedServer {
 public:
  enum class Mode { kTls, kPlain };

  // Listens on a free port of 127.0.0.1, or on `port` when it is not 0.
  explicit ScriptedServer(Mode mode = Mode::kTls, std::uint16_t port = 0);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // `target` is the request target, e.g. "/head.json". Unknown targets get a bare 404.
  void Route(const std::string& target, ScriptedRoute route);
  // Answers `target` with what `responder` makes of each request (run on the server's thread).
  void Respond(const std::string& target,
               std::function<ScriptedRoute(const RecordedRequest&)> responder);
  // What happens to every new connection before any request is read.
  enum class OnAccept {
    kServe,
    kReset,  // reset at once, before any TLS record
    kClose,  // closed at once (an orderly end), before any TLS record
    kAlert,  // TLS mode: the client's hello is answered with a fatal handshake-failure alert
  };
  void SetOnAccept(OnAccept action) { on_accept_ = action; }
  void SetResetOnAccept(bool reset) { on_accept_ = reset ? OnAccept::kReset : OnAccept::kServe; }

  std::uint16_t Port() const { return port_; }
  // "https://localhost:<port>/" (or "http://..." in plain mode).
  std::string BaseUrl() const;
  // PEM file of the CA that signed the server's certificate (TLS mode).
  std::string CaFile() const { return ca_file_.string(); }

  std::vector<RecordedRequest> Requests() const;
  std::size_t Accepted() const { return accepted_; }

  // Wakes every held or stalled answer, closes all connections and joins every thread.
  void Stop();

 private:
  class Connection;
  void AcceptLoop();
  void Serve(int fd);
  bool Answer(Connection& c, const RecordedRequest& request);
  // Waits `d` unless the server stops first; false when it stopped.
  bool Wait(std::chrono::milliseconds d);
  void WaitForStop();

  Mode mode_;
  void* ssl_ctx_ = nullptr;  // SSL_CTX*
  std::filesystem::path dir_;
  std::filesystem::path ca_file_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<OnAccept> on_accept_{OnAccept::kServe};
  std::atomic<std::size_t> accepted_{0};

  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::map<std::string, ScriptedRoute> routes_;
  std::map<std::string, std::function<ScriptedRoute(const RecordedRequest&)>> responders_;
  std::vector<RecordedRequest> requests_;
  std::set<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 that nothing listens on: connecting to it is refused.
std::uint16_t UnusedPort();

// Listens on 127.0.0.1 and never accepts: connections complete in the kernel's backlog, then
// nothing is ever said on them.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace kova::testkit
