// HTTPS GET of documents and chunks from one head or content host, with the size caps, time
// limits and failure classes every fetch of the updater relies on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "updater/hosts/curl_exchange.h"

namespace kova::updater {

// What the release fetcher needs of a host; HostClient is the real one.
class Host {
 public:
  virtual ~Host() = default;
  virtual const std::string& BaseUrl() const = 0;
  // Blocks until the whole body is read (the name is the one the fetcher's callers know).
  virtual std::vector<std::uint8_t> FetchAsync(std::string_view path, std::int64_t cap,
                                               std::optional<std::int64_t> expected,
                                               const CancelToken& token) = 0;
};

class HostClient final : public Host {
 public:
  static constexpr std::int64_t kDefaultMinRate = 65'536;
  static constexpr std::size_t kReadSize = 81'920;
  static constexpr std::size_t kMaxQuotedTarget = 200;

  // Throws ArgumentException for a base URL that NormaliseBase refuses. `ca_file` is for tests
  // only: it replaces the system's trust store with one PEM file.
  HostClient(std::string_view base_url, Duration timeout, std::string ca_file = {});
  HostClient(const HostClient&) = delete;
  HostClient& operator=(const HostClient&) = delete;

  const std::string& BaseUrl() const override { return base_url_; }
  Duration Timeout() const { return timeout_; }

  // Set by the creator before the first request.
  std::int64_t MinRate() const { return min_rate_.load(); }
  void SetMinRate(std::int64_t bytes_per_second) { min_rate_.store(bytes_per_second); }
  // Called, possibly from several threads at once, with the size of every piece of body read.
  void SetBytesRead(std::function<void(std::int64_t)> callback) {
    bytes_read_ = std::move(callback);
  }

  // GET of BaseUrl() + path; returns exactly the body. The answer may hold at most `cap` bytes,
  // and exactly `expected` when given. Throws RefusedException (the host answered wrongly or
  // too slowly), HostUnreachableException (it did not answer) or OperationCancelled.
  std::vector<std::uint8_t> FetchAsync(std::string_view path, std::int64_t cap,
                                       std::optional<std::int64_t> expected,
                                       const CancelToken& token) override;

  // The whole request's time limit: the time-out plus `size` bytes at the speed floor.
  static double BudgetSeconds(Duration timeout, std::int64_t size, std::int64_t min_rate);

 private:
  std::string base_url_;
  Duration timeout_;
  std::string ca_file_;
  std::string protocols_;
  std::optional<std::string> proxy_;  // from the system's settings; none: libcurl's own choice
  std::atomic<std::int64_t> min_rate_{kDefaultMinRate};
  std::function<void(std::int64_t)> bytes_read_;
  detail::CurlSlots slots_;
};

}  // namespace kova::updater
