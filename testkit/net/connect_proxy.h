// An HTTP CONNECT proxy for tests on 127.0.0.1: it answers "CONNECT <host>:<port>" with
// "200 Connection established" and then relays bytes both ways to 127.0.0.1:<port>, whatever host
// was named. It records every CONNECT target, so tests can tell that a request went through it.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kova::testkit {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string Url() const;
  // The targets of every CONNECT so far, e.g. "localhost:4431".
  std::vector<std::string> Targets() const;

  // Closes every connection and joins every thread.
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int client);
  void Relay(int from, int to);
  bool Track(int fd);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  bool stopping_ = false;
  std::vector<std::string> targets_;
  std::set<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace kova::testkit
