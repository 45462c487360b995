// The head race: every head host at once, the freshest valid head wins.
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "base/errors.h"
#include "updater/documents/kova_sign.h"
#include "updater/documents/updater_errors.h"
#include "updater/hosts/release_fetcher.h"

namespace kova::updater {
namespace {

// Recorded as an unreachable host's reason when its request was cancelled by the grace timer
// rather than by the caller's token.
constexpr std::string_view kOutwaited = "no answer within the grace after another host's head";

// Views the bytes as text without copying, so the view is only valid while the vector lives.
std::string_view AsText(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// One host's finished request.
struct Answer {
  // Position of the host in head_hosts_; the loop uses it to find the host's base URL.
  std::size_t index = 0;
  // Set when the host's head passed verification; otherwise error holds what the request threw.
  std::optional<Head> head;
  std::exception_ptr error;
};

// Finished requests in the order they finished.
class Answers {
 public:
  // Notifies after the lock is released; the race loop is the only consumer.
  void Push(Answer answer) {
    {
      std::lock_guard lock(mu_);
      done_.push_back(std::move(answer));
    }
    cv_.notify_one();
  }
  // Blocks until an answer is queued; every request thread pushes exactly one, catching everything
  // it throws, so taking one per host always ends.
  Answer Next() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !done_.empty(); });
    Answer answer = std::move(done_.front());
    done_.pop_front();
    return answer;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Answer> done_;
};

}  // namespace

// The head and its signature are fetched one after the other; fetch errors escape unprefixed,
// while verification and stream refusals get the "head: " context. A head of another stream is an
// error answer, so it never starts the grace.
Head ReleaseFetcher::FetchHeadFromAsync(Host& host, std::int64_t now, std::int64_t min_issued,
                                        const CancelToken& token) {
  const std::vector<std::uint8_t> head = host.FetchAsync("head.json", kHeadCap, {}, token);
  const std::vector<std::uint8_t> signature =
      host.FetchAsync("head.sig", kSignatureCap, {}, token);
  return WithContext("head", [&] {
    Head verified =
        KovaHead::Verify(AsText(head), AsText(signature), trust_.StatusKeys(), now, min_issued);
    if (verified.Stream() != stream_) {
      throw RefusedException("it is the head of " + StreamName(verified.Stream()) + ", not of " +
                             StreamName(stream_));
    }
    return verified;
  });
}

HeadFromHost ReleaseFetcher::FetchHeadAsync(std::int64_t now, std::int64_t min_issued,
                                            const CancelToken& token) {
  // Linked to the caller's token and to timers_, so both the caller and the grace timer can cancel
  // every request at once.
  CancelSource race(timers_, {token});
  // Declared before requests: the jthreads are destroyed and joined first, so no thread pushes
  // into a destroyed queue or reads a destroyed race.
  Answers answers;
  std::vector<std::jthread> requests;
  // Leaving early (a thread that would not start) must not wait on hosts that may never answer.
  struct EndRace {
    CancelSource& race;
    ~EndRace() { race.Cancel(); }
  };
  {
    // Lives inside the inner block, so on any exit the race is cancelled before the jthreads join;
    // silent hosts are cut off instead of awaited.
    EndRace end_race{race};
    for (std::size_t i = 0; i < head_hosts_.size(); ++i) {
      requests.emplace_back([this, i, now, min_issued, &race, &answers] {
        Answer answer{i, std::nullopt, nullptr};
        try {
          answer.head = FetchHeadFromAsync(*head_hosts_[i], now, min_issued, race.Token());
        } catch (...) {
          answer.error = std::current_exception();
        }
        answers.Push(std::move(answer));
      });
    }

    std::optional<HeadFromHost> best;
    HostFailures failures;
    // Takes exactly one answer per host, in finishing order.
    for (std::size_t pending = head_hosts_.size(); pending > 0; --pending) {
      Answer answer = answers.Next();
      const std::string& base = head_hosts_[answer.index]->BaseUrl();
      if (answer.head) {
        // Strictly greater, so among heads issued at the same time the first to arrive stays.
        if (!best || answer.head->Issued() > best->head.Issued()) {
          best = HeadFromHost{std::move(*answer.head), base};
        }
        // Each valid head restarts the grace: with a 10s grace, heads at 0s and 6s let a silent
        // host run until 16s.
        race.CancelAfter(head_grace_);
      } else {
        try {
          std::rethrow_exception(answer.error);
        } catch (const OperationCancelled&) {
          // A cancel from the caller is not a host failure; only the grace's cancel is recorded.
          if (!token.IsCancelled()) failures.AddUnreachable(base + ": " + std::string(kOutwaited));
        } catch (const HostUnreachableException& e) {
          failures.AddUnreachable(base + ": " + e.Message());
        } catch (const Exception& e) {
          failures.AddRefusal(base, e.Message());
        } catch (const std::exception& e) {
          failures.AddRefusal(base, e.what());
        }
      }
      // Called after each answer is handled, which lets tests step the race one answer at a time.
      if (race_probe_) race_probe_(base);
    }
    // A caller's cancel wins even when a head was found.
    token.ThrowIfCancelled();
    if (best) return std::move(*best);
    // Reached only when no host gave a valid head.
    failures.Throw("head: ");
  }
}

}  // namespace kova::updater
