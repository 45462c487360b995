// A real web server for end-to-end tests and benchmarks: nginx on 127.0.0.1 over TLS, serving a
// folder as it is. Everything it writes (configuration, certificate, pid file, logs, temporary
// files) stays in a fresh folder of its own; it runs in the foreground as a child of the test and
// is stopped by its pid.
//
//   if (auto why = NginxServer::Unavailable()) GTEST_SKIP() << *why;
//   NginxServer nginx(tree_folder);
//   HostClient client(nginx.BaseUrl(), 10s, nginx.CaFile());
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kova::testkit {

class NginxServer {
 public:
  static constexpr const char* kProgram = "/usr/sbin/nginx";

  struct Options {
    int workers = 1;
    // Offers HTTP/2 as well as HTTP/1.1 (through ALPN).
    bool http2 = false;
    // Targets answered with 200 and this body (no "$", which nginx reads as a variable), whatever
    // the method, instead of from the folder.
    std::vector<std::pair<std::string, std::string>> answers = {};
    // Keeps a line per request for Logged.
    bool log_requests = false;
  };

  // Why no server can be started here (nginx is not installed), or none.
  static std::optional<std::string> Unavailable();

  // Starts serving `root` and returns once the server accepts connections. Throws
  // std::runtime_error (with nginx's error log) when it does not start.
  explicit NginxServer(const std::filesystem::path& root);
  NginxServer(const std::filesystem::path& root, Options options);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  std::uint16_t Port() const { return port_; }
  // "https://localhost:<port>/".
  std::string BaseUrl() const;
  // PEM file of the CA that signed the server's certificate.
  std::string CaFile() const { return (dir_ / "ca.pem").string(); }

  // Stops the server and waits for it; also done by the destructor.
  void Stop();

  // With log_requests, each request answered as "<method> <target> <protocol>" (protocol as
  // "HTTP/1.1" or "HTTP/2.0"), in order; complete once the server is stopped.
  std::vector<std::string> Logged() const;

 private:
  bool TryStart(const std::filesystem::path& root, const Options& options);

  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kova::testkit
