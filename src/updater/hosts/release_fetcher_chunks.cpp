/*
 * Fetches a chunk and keeps a Record per host base URL, guarded by mu_, holding strikes, a
 * smoothed rate and an in-flight count. FetchChunkAsync works in passes: it takes hosts in Ranked
 * order, skips any host that served bad bytes for this chunk, and fetches and decodes. On success
 * it clears the host's strikes and measures its rate. Between passes it sleeps a doubling
 * back-off, capped at kMaxBackoff, while the budget allows. It then throws, with bad bytes first,
 * then refusals, then unreachable hosts.
 */
#include "updater/hosts/release_fetcher_chunks.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <set>

#include "base/errors.h"
#include "base/sleep.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

// A floor on elapsed time so a zero duration never divides by zero: 1000 bytes in 0 s gives 1000 /
// 0.001 = 1,000,000 bytes/s.
constexpr double kMinElapsedSeconds = 0.001;
constexpr std::size_t kCausesKept = 4;

}  // namespace

ChunkFetcher::ChunkFetcher(std::vector<Host*> content_hosts, TimerService& timers)
    : hosts_(std::move(content_hosts)), timers_(timers) {
  if (hosts_.empty()) throw ArgumentException("at least one content host");
}

// The caller must hold mu_. Records are keyed by base URL, so two Host objects with the same base
// URL share one record.
const ChunkFetcher::Record* ChunkFetcher::Find(const Host& host) const {
  const auto it = records_.find(host.BaseUrl());
  return it == records_.end() ? nullptr : &it->second;
}

// An idle host that was never measured ranks as infinity, so it is tried first. A host busy with
// its first fetch ranks as 0, so a concurrent fetch puts it last.
double ChunkFetcher::RateLocked(const Record* record) const {
  if (record != nullptr && record->measured) return record->rate;
  if (record != nullptr && record->in_flight > 0) return 0;
  return std::numeric_limits<double>::infinity();
}

double ChunkFetcher::Rate(const Host& host) const {
  std::lock_guard lock(mu_);
  return RateLocked(Find(host));
}

int ChunkFetcher::Strikes(const Host& host) const {
  std::lock_guard lock(mu_);
  const Record* record = Find(host);
  return record ? record->strikes : 0;
}

void ChunkFetcher::Strike(const Host& host) {
  std::lock_guard lock(mu_);
  ++records_[host.BaseUrl()].strikes;
}

// Mixes the new rate in with weight one half: 2,000,000 then 1,000,000 bytes/s gives 1,500,000.
// The first sample is taken as is. The division happens before the lock is taken.
void ChunkFetcher::Measure(const Host& host, std::int64_t bytes, Duration elapsed) {
  const double seconds =
      std::max(std::chrono::duration<double>(elapsed).count(), kMinElapsedSeconds);
  const double rate = static_cast<double>(bytes) / seconds;
  std::lock_guard lock(mu_);
  Record& record = records_[host.BaseUrl()];
  record.rate = record.measured ? 0.5 * record.rate + 0.5 * rate : rate;
  record.measured = true;
}

// The records are read under the lock and sorted after it is released. The index tiebreak makes
// the order deterministic, since std::sort is not stable; two untried hosts both have infinity and
// fall back to list order.
std::vector<Host*> ChunkFetcher::Ranked() const {
  struct Entry {
    Host* host;
    std::size_t index;
    int strikes;
    double rate;
  };
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < hosts_.size(); ++i) {
      const Record* record = Find(*hosts_[i]);
      entries.push_back({hosts_[i], i, record ? record->strikes : 0, RateLocked(record)});
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.strikes != b.strikes) return a.strikes < b.strikes;
    if (a.rate != b.rate) return a.rate > b.rate;
    return a.index < b.index;
  });
  std::vector<Host*> out;
  for (const auto& e : entries) out.push_back(e.host);
  return out;
}

// With 5 causes, first is 1, so causes 1 to 4 are joined and " (5 attempts)" is appended. With no
// causes the result is empty.
std::string ChunkFetcher::Last(const std::vector<std::string>& causes) {
  const std::size_t first = causes.size() > kCausesKept ? causes.size() - kCausesKept : 0;
  std::string out;
  for (std::size_t i = first; i < causes.size(); ++i) {
    if (i > first) out += "; ";
    out += causes[i];
  }
  if (causes.size() > kCausesKept) out += " (" + std::to_string(causes.size()) + " attempts)";
  return out;
}

std::vector<std::uint8_t> ChunkFetcher::FetchChunkAsync(std::string_view id, std::int64_t size,
                                                        const Decoder& decode,
                                                        const CancelToken& token) {
  const Clock& clock = timers_.GetClock();
  const std::string path = "chunks/" + std::string(id);
  const SteadyTime start = clock.SteadyNow();
  Duration backoff = backoff_;
  // bad_hosts and bad_causes last for every pass of this chunk. refusals and unreachable are
  // cleared each pass, so a final message reports only the last pass.
  std::set<std::string> bad_hosts;
  std::vector<std::string> bad_causes;
  std::vector<std::string> refusals;
  std::vector<std::string> unreachable;
  for (;;) {
    refusals.clear();
    unreachable.clear();
    for (Host* host : Ranked()) {
      const std::string& base = host->BaseUrl();
      if (bad_hosts.count(base) != 0) continue;
      const SteadyTime attempt = clock.SteadyNow();
      std::vector<std::uint8_t> bytes;
      {
        // in_flight is raised before the request and the lock is dropped, so mu_ is never held
        // across the fetch. Landed's destructor lowers the count on every way out of this block:
        // success, each `continue` and any exception such as a cancel.
        std::unique_lock lock(mu_);
        ++records_[base].in_flight;
        lock.unlock();
        struct Landed {
          ChunkFetcher& self;
          const std::string& base;
          ~Landed() {
            std::lock_guard lock(self.mu_);
            --self.records_[base].in_flight;
          }
        } landed{*this, base};
        try {
          bytes = host->FetchAsync(path, kChunkCap, size, token);
        } catch (const HostUnreachableException& e) {
          Strike(*host);
          unreachable.push_back(e.Message());
          continue;
        } catch (const RefusedException& e) {
          Strike(*host);
          refusals.push_back(base + ": " + e.Message());
          continue;
        }
      }
      // The stored size is taken before `bytes` is moved into the decoder. The measured rate
      // counts the bytes transferred, not the decoded ones.
      const auto served = static_cast<std::int64_t>(bytes.size());
      std::vector<std::uint8_t> decoded;
      try {
        decoded = decode(std::move(bytes));
      } catch (const RefusedException& e) {
        // The fetch itself succeeded but the bytes failed their proof. The host is struck and is
        // also excluded for the rest of this chunk only.
        Strike(*host);
        bad_hosts.insert(base);
        bad_causes.push_back(base + ": " + e.Message());
        continue;
      }
      {
        std::lock_guard lock(mu_);
        // One success wipes all earlier strikes. The elapsed time measured just after includes
        // decoding.
        records_[base].strikes = 0;
      }
      Measure(*host, served, clock.SteadyNow() - attempt);
      return decoded;
    }
    // Another pass runs while some host is not excluded and the next wait still ends within the
    // budget. With the defaults, the waits are 1, 2, 4, 8, 16, 30 and 30 s, so passes start at 0,
    // 1, 3, 7, 15, 31, 61 and 91. At 91, adding 30 exceeds 120 and the loop stops. When every host
    // has been excluded for bad bytes, the loop ends without waiting.
    if (bad_hosts.size() < hosts_.size() && clock.SteadyNow() - start + backoff <= budget_) {
      Sleep(backoff, token, timers_);
      backoff = std::min(backoff * 2, kMaxBackoff);
      continue;
    }
    // Bad bytes take priority over refusals, and refusals over unreachable hosts. Refusal causes
    // are prefixed with the base URL; unreachable messages are used as given.
    if (!bad_causes.empty()) throw RefusedException(Last(bad_causes));
    if (!refusals.empty()) throw RefusedException(Last(refusals));
    throw HostUnreachableException(Last(unreachable));
  }
}

}  // namespace kova::updater
