// The launcher's HTTPS client for the gate's login routes (tickets, outcomes, nonces, heartbeat
// nonces): one POST at a time over the shared curl layer, every answer capped before it is
// parsed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/secret_bytes.h"

namespace kova::updater::detail {
class CurlSlots;
}

namespace kova::gate {

struct GateAnswer {
  int status = 0;
  // None when the body was longer than the cap. Wiped storage: an answer may hold a ticket.
  std::optional<SecretBytes> body;
};

class GateHttp {
 public:
  static constexpr std::chrono::milliseconds kTimeout{15000};
  static constexpr std::size_t kAnswerCap = 4096;

  struct Options {
    std::string ca_file;  // a test's; empty: the build's CA or the system's trust store
    std::chrono::milliseconds timeout = kTimeout;
  };

  GateHttp();
  explicit GateHttp(Options options);
  ~GateHttp();
  GateHttp(const GateHttp&) = delete;
  GateHttp& operator=(const GateHttp&) = delete;

  // POSTs `json` as "application/json", or nothing at all (no content, no content type) when it
  // is none, and reads at most `cap` bytes of the answer. The body and the answer may be
  // secrets: neither is left behind in memory given back unwiped, libcurl's included. Network, TLS and time-out failures
  // throw tpm::HttpRequestException; a cancel of `token` throws OperationCancelled.
  GateAnswer Post(const std::string& url, std::optional<std::string_view> json,
                  const CancelToken& token, std::size_t cap = kAnswerCap);

 private:
  Options options_;
  std::unique_ptr<updater::detail::CurlSlots> slots_;
};

// The gate base address without its trailing "/" characters, followed by `route`.
std::string GateUrl(std::string_view base, std::string_view route);

// The status's standard name in PascalCase without blanks ("TooManyRequests"), or the number.
std::string StatusName(int status);
// "<number> <name>", as the log lines write an answer's status.
std::string StatusText(int status);

}  // namespace kova::gate
