// A head or content host in memory: each path answers from a script (bytes, a failure, a wait on
// the test's clock or on a gate the test opens), and every request is recorded with the time it
// was made. Lets the fetcher's race, ranking and retries run without a network.
//
//   FakeHost host("https://h1.example/", clock);
//   host.ServeTree(DefaultHostTree());
//   host.Route("head.json", FakeHost::After(timers, 5ms, FakeHost::Serve(bytes)));
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/timer_service.h"
#include "testkit/release/host_tree.h"
#include "updater/hosts/host_client.h"

namespace kova::testkit {

class FakeHost : public updater::Host {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Script = std::function<Bytes(std::string_view path, const CancelToken& token)>;

  struct Call {
    std::string path;
    SteadyTime at;
    std::optional<std::int64_t> expected;
  };

  FakeHost(std::string base, const Clock& clock) : base_(std::move(base)), clock_(clock) {}
  const std::string& BaseUrl() const override { return base_; }

  // The answer to every path without a route of its own (by default NotFound).
  void Answer(Script script);
  void Route(const std::string& path, Script script);
  // Serves every file of the tree.
  void ServeTree(const HostTree& tree);

  Bytes FetchAsync(std::string_view path, std::int64_t cap, std::optional<std::int64_t> expected,
                   const CancelToken& token) override;
  std::vector<Call> Calls() const;
  std::size_t CallsTo(std::string_view path) const;

  // Scripts.
  static Script Serve(std::string body);
  static Script NotFound();
  // "<base><path>: cannot reach the host: down", as an unreachable host's message.
  Script Down() const;
  // Waits until the token is cancelled, then passes the cancellation on.
  static Script Hold();
  // Runs `then` once `delay` has passed on the timer service's clock.
  static Script After(TimerService& timers, Duration delay, Script then);
  // Runs `then` once the gate opens (or passes a cancellation on).
  static Script When(std::shared_future<void> gate, Script then);

 private:
  std::string base_;
  const Clock& clock_;
  mutable std::mutex mu_;
  Script default_;
  std::map<std::string, Script, std::less<>> routes_;
  std::vector<Call> calls_;
};

}  // namespace kova::testkit
