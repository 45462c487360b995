// The pointer race: every content host is asked at once; a verified pointer arms a grace in
// which the others may still answer with a higher version, and the race waits for every host.
#include <condition_variable>
#include <deque>
#include <exception>
#include <thread>

#include "updater/documents/updater_errors.h"
#include "updater/selfupdate/self_updater.h"
#include "updater/state/self_update_state.h"

namespace kova::updater {

namespace {

// Copies the fetched bytes unchanged, so the pointer body and signature are verified and kept byte
// for byte.
std::string Text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// One worker's outcome: the index of its host in the input list, and either a verified pointer or
// the exception it threw.
struct Ended {
  std::size_t index = 0;
  std::optional<SelfUpdater::Found> found;
  std::exception_ptr error;
};

// Joins every worker when the race leaves, however it leaves.
struct Workers {
  std::vector<std::thread> threads;
  ~Workers() {
    for (auto& thread : threads) thread.join();
  }
};

}  // namespace

SelfUpdater::Found SelfUpdater::FetchFromAsync(Host& host, const SelfUpdateOptions& options,
                                               const CancelToken& token) {
  // The body and signature are fetched one after the other under the same size cap; verification
  // runs only once both have arrived.
  std::string body = Text(host.FetchAsync("launcher/pointer.json", kPointerCap, {}, token));
  std::string signature = Text(host.FetchAsync("launcher/pointer.sig", kPointerCap, {}, token));
  LauncherPointer pointer = KovaPointer::Verify(body, signature, options.trust.ReleaseKeys());
  // The host's base URL becomes the source of the found pointer.
  return {std::move(pointer), std::move(body), std::move(signature), host.BaseUrl()};
}

std::optional<SelfUpdater::Found> SelfUpdater::FetchPointerAsync(const std::vector<Host*>& hosts,
                                                                 const SelfUpdateOptions& options,
                                                                 const SelfUpdateState& state,
                                                                 const CancelToken& token) {
  std::optional<TimerService> own_timers;
  // Uses the caller's timer service when one is given, otherwise one made here for this race
  // alone.
  TimerService& timers = options.timers ? *options.timers : own_timers.emplace();
  // The fetches take their token from this source, which is linked to the caller's token;
  // CancelAfter below cancels only the hosts still fetching when the grace runs out.
  CancelSource grace(timers, {token});

  std::mutex mu;
  std::condition_variable ended_cv;
  std::deque<Ended> ended;
  // Declared after mu, ended_cv and ended, so its destructor joins every thread before those are
  // destroyed, even when the loop below throws.
  Workers workers;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    // Each worker pushes exactly one Ended, even on failure, so the loop below can count answers
    // to know when every host is done.
    workers.threads.emplace_back([&, i] {
      Ended result{i, std::nullopt, nullptr};
      try {
        result.found = FetchFromAsync(*hosts[i], options, grace.Token());
      } catch (...) {
        result.error = std::current_exception();
      }
      std::lock_guard lock(mu);
      ended.push_back(std::move(result));
      ended_cv.notify_one();
    });
  }

  std::optional<Found> best;
  std::vector<std::string> refused;
  std::vector<std::string> unreachable;
  // Counts down once per answer, so the race returns only after every host has answered or failed;
  // a host that ignores cancellation holds it up.
  for (std::size_t pending = hosts.size(); pending > 0; --pending) {
    Ended result;
    {
      std::unique_lock lock(mu);
      ended_cv.wait(lock, [&] { return !ended.empty(); });
      result = std::move(ended.front());
      ended.pop_front();
    }
    const std::string& url = hosts[result.index]->BaseUrl();
    if (result.found) {
      // Equal versions: the first arrival stays best.
      if (!best || result.found->pointer.Version() > best->pointer.Version()) {
        best = std::move(result.found);
      }
      // Every verified pointer re-arms the grace from now, so a later pointer also extends the
      // wait for the hosts still fetching.
      grace.CancelAfter(options.pointer_grace);
      continue;
    }
    try {
      std::rethrow_exception(result.error);
    } catch (const HostUnreachableException& e) {
      unreachable.push_back(url + ": " + e.Message());
    } catch (const OperationCancelled&) {
      // A cancel caused by the grace is recorded as unreachable; a cancel from the caller is left
      // to ThrowIfCancelled below.
      if (!token.IsCancelled()) {
        unreachable.push_back(url + ": no answer within the grace after another host's pointer");
      }
    } catch (const Exception& e) {
      refused.push_back(url + ": " + e.Message());
    } catch (const std::exception& e) {
      refused.push_back(url + ": " + e.what());
    }
  }

  // A caller's cancel wins over any pointer found.
  token.ThrowIfCancelled();
  if (best) {
    const std::int64_t version = best->pointer.Version();
    const std::int64_t started_floor = state.LoadStartedFloor();
    // Example: running 40 with started floor 45 gives max(40, 44) = 44, so version 45 is still
    // offered; running 45 gives 45, so 45 is not newer.
    if (version <= std::max(options.running_version, started_floor - 1)) return std::nullopt;
    state.CheckVersion(options.running_version, version);
    return best;
  }
  // With no pointer found, a refusal from any host outranks unreachable hosts; causes are joined
  // in the order the answers arrived.
  if (!refused.empty()) throw RefusedException(JoinCauses(refused));
  throw HostUnreachableException(JoinCauses(unreachable));
}

}  // namespace kova::updater
