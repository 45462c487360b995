/*
 * FakeHost answers fetches from scripts: a route for the path wins, then the default set by
 * Answer, then a 404. Each fetch is first recorded under mu_ with its path, the clock's steady
 * time and the expected size. The chosen script then runs outside the lock, so a script that
 * blocks holds up only its own caller. The helpers build scripts with fixed bodies, a refusal and
 * an unreachable host, plus waits for a cancel, a delay or a gate that then hand over to another
 * script.
 */
#include "testkit/net/fake_host.h"

#include <chrono>
#include <condition_variable>

#include "base/errors.h"
#include "base/sleep.h"
#include "updater/documents/updater_errors.h"

namespace kova::testkit {

void FakeHost::Answer(Script script) {
  std::lock_guard lock(mu_);
  default_ = std::move(script);
}

void FakeHost::Route(const std::string& path, Script script) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(script);
}

void FakeHost::ServeTree(const HostTree& tree) {
  // Each file of the tree becomes a route that serves its bytes. Routes for other paths stay as
  // they were.
  for (const auto& [path, bytes] : tree.Files()) Route(path, Serve(bytes));
}

FakeHost::Bytes FakeHost::FetchAsync(std::string_view path, std::int64_t cap,
                                     std::optional<std::int64_t> expected,
                                     const CancelToken& token) {
  Script script;
  {
    std::lock_guard lock(mu_);
    calls_.push_back({std::string(path), clock_.SteadyNow(), expected});
    const auto it = routes_.find(path);
    // The script is copied while the lock is held, so a later Route or Answer cannot change a
    // fetch that is already running.
    script = it != routes_.end() ? it->second : default_ ? default_ : NotFound();
  }
  return script(path, token);
}

std::vector<FakeHost::Call> FakeHost::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::size_t FakeHost::CallsTo(std::string_view path) const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& call : calls_) n += call.path == path ? 1 : 0;
  return n;
}

FakeHost::Script FakeHost::Serve(std::string body) {
  // The script owns the body, so each call returns a fresh copy of it.
  return [body = std::move(body)](std::string_view, const CancelToken&) {
    return Bytes(body.begin(), body.end());
  };
}

FakeHost::Script FakeHost::NotFound() {
  return [](std::string_view path, const CancelToken&) -> Bytes {
    throw updater::RefusedException(std::string(path) + ": HTTP 404 from the host");
  };
}

FakeHost::Script FakeHost::Down() const {
  // Captures base_ by value, so the script does not read the FakeHost when it runs.
  return [base = base_](std::string_view path, const CancelToken&) -> Bytes {
    throw updater::HostUnreachableException(base + std::string(path) +
                                            ": cannot reach the host: down");
  };
}

FakeHost::Script FakeHost::Hold() {
  return [](std::string_view, const CancelToken& token) -> Bytes {
    std::mutex mu;
    std::condition_variable cv;
    bool cancelled = false;
    // The callback sets the flag under mu, and the predicate wait below therefore also sees a
    // cancel that lands before the wait starts.
    CancelRegistration registration = token.OnCancel([&] {
      std::lock_guard lock(mu);
      cancelled = true;
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return cancelled; });
    lock.unlock();
    // Unregistered before mu, cv and the flag that the callback uses go out of scope.
    registration.Unregister();
    throw OperationCancelled();
  };
}

FakeHost::Script FakeHost::After(TimerService& timers, Duration delay, Script then) {
  // timers is captured by reference and must outlive every call of this script.
  return [&timers, delay, then = std::move(then)](std::string_view path,
                                                  const CancelToken& token) {
    Sleep(delay, token, timers);
    return then(path, token);
  };
}

FakeHost::Script FakeHost::When(std::shared_future<void> gate, Script then) {
  return [gate = std::move(gate), then = std::move(then)](std::string_view path,
                                                          const CancelToken& token) {
    // Polls the gate every millisecond, so a cancel is noticed within about that time. A gate that
    // is already ready runs then at once.
    while (gate.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      token.ThrowIfCancelled();
    }
    return then(path, token);
  };
}

}  // namespace kova::testkit
