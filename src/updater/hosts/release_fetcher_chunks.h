// The chunk half of the release fetcher: fetches one chunk from the content hosts, best-ranked
// host first, in passes with a doubling back-off until a retry budget runs out. Per-host
// strikes and measured rates carry from one chunk to the next for the fetcher's lifetime.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/timer_service.h"
#include "updater/hosts/host_client.h"

namespace kova::updater {

class ChunkFetcher {
 public:
  static constexpr std::int64_t kChunkCap = 26'214'400;
  static constexpr Duration kDefaultBackoff = std::chrono::seconds(1);
  static constexpr Duration kDefaultBudget = std::chrono::seconds(120);
  static constexpr Duration kMaxBackoff = std::chrono::seconds(30);

  // Proves the stored bytes of a chunk and returns its decoded bytes; throws RefusedException
  // for bytes that fail the chunk's size or hashes.
  using Decoder = std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)>;

  // The hosts are not owned and must outlive the fetcher; `timers` supplies the clock and the
  // waits between passes.
  ChunkFetcher(std::vector<Host*> content_hosts, TimerService& timers);

  // Set before the first fetch.
  void SetBackoff(Duration backoff) { backoff_ = backoff; }
  void SetBudget(Duration budget) { budget_ = budget; }

  // Fetches "chunks/<id>" of exactly `size` bytes and decodes it. Throws RefusedException or
  // HostUnreachableException naming the last causes; a cancel passes as OperationCancelled.
  std::vector<std::uint8_t> FetchChunkAsync(std::string_view id, std::int64_t size,
                                            const Decoder& decode, const CancelToken& token);

  // The content hosts in the order a new pass tries them: fewer strikes, then higher Rate, then
  // list order.
  std::vector<Host*> Ranked() const;
  // The measured rate; else 0 while a fetch is in flight; else infinity (never tried, idle).
  double Rate(const Host& host) const;
  void Measure(const Host& host, std::int64_t bytes, Duration elapsed);
  int Strikes(const Host& host) const;
  void Strike(const Host& host);

  // The last four causes joined with "; ", and " (<n> attempts)" when there were five or more.
  static std::string Last(const std::vector<std::string>& causes);

 private:
  struct Record {
    int strikes = 0;
    bool measured = false;
    double rate = 0;
    int in_flight = 0;
  };
  double RateLocked(const Record* record) const;
  const Record* Find(const Host& host) const;

  std::vector<Host*> hosts_;
  TimerService& timers_;
  Duration backoff_ = kDefaultBackoff;
  Duration budget_ = kDefaultBudget;
  mutable std::mutex mu_;  // never held across a request
  std::map<std::string, Record> records_;
};

}  // namespace kova::updater
