// One HTTP GET over libcurl, driven by its own multi handle with millisecond deadlines that tell
// "no answer", "stalled body" and "budget spent" apart. Knows nothing of the launcher's messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"

namespace kova::updater::detail {

// Starts libcurl once for the whole process (later calls do nothing), with an allocator that
// wipes every block libcurl gives back. It must come before any other use of libcurl, or libcurl
// starts itself with the C library's allocator: CurlSlots calls it.
void StartCurl();

// A pool of multi handles: each holds its own connection cache and serves one request at a
// time, so no connection is shared between threads.
class CurlSlots {
 public:
  CurlSlots();
  ~CurlSlots();
  CurlSlots(const CurlSlots&) = delete;
  CurlSlots& operator=(const CurlSlots&) = delete;

  // Multi handles are kept as void* (CURLM*) so that curl.h stays out of this header.
  class Lease {
   public:
    Lease(CurlSlots& owner, void* multi) : owner_(owner), multi_(multi) {}
    ~Lease() { owner_.Return(multi_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    void* Multi() const { return multi_; }

   private:
    CurlSlots& owner_;
    void* multi_;
  };
  Lease Take();

 private:
  void Return(void* multi);

  std::mutex mu_;
  std::vector<void*> idle_;
};

// The channel's own CA (PEM text) compiled into the build; empty when the build has none.
std::string_view ChannelCaPem();

struct CurlRequest {
  std::string url;
  std::string protocols;  // "https", or "http" for a loopback test server
  // Tests name their own server's CA file here. Empty: the CA certificates of `ca_pem`, or the
  // system's trust store when that is empty too.
  std::string ca_file;
  std::string_view ca_pem = ChannelCaPem();
  std::vector<std::string> headers;
  // A POST of these bytes instead of a GET. libcurl reads them where they lie through a read
  // callback (never into its request buffer), so the caller's storage (wiped storage for a
  // secret) must outlive the request.
  std::optional<std::string_view> post_body;
  // The body sent and the answer are secrets: libcurl's own buffers that held them are wiped as
  // soon as it is done with them (the sent bytes once written, the answer once handed over),
  // OpenSSL wipes what it decrypted once it has handed it over, and the request speaks HTTP/1.1.
  bool secret = false;
  // None: libcurl's own choice (the proxy environment variables); empty: a direct connection.
  std::optional<std::string> proxy;
  std::size_t buffer_size = 81920;
  Duration timeout{};       // connect, headers, and the longest pause of the body
  SteadyTime budget_end{};  // the whole request
};

struct ResponseHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::int64_t content_length = -1;                          // -1 when none was declared
};

struct CurlResult {
  enum class End {
    kComplete,   // the body ended normally
    kFailed,     // libcurl reported an error (code and message below)
    kNoHeaders,  // no response headers within the time-out or the budget
    kStalled,    // a body read waited the whole time-out
    kOverBudget  // the budget ran out after the headers had arrived
  };
  End end = End::kComplete;
  bool headers_seen = false;
  // A kFailed in the TLS layer after the server's first TLS record (a refused certificate, an
  // alert, a protocol error). A connection reset or closed before that record is not one.
  bool tls_failure = false;
  int code = 0;
  std::string message;
};

// Runs one GET (or a POST when the request carries a body). `on_head` sees the final response
// head before any body is read; `on_body` gets every piece of the body. Either may throw to stop
// the transfer: the exception is rethrown after libcurl is done with the request. A cancel of `token` throws OperationCancelled.
CurlResult RunCurlGet(CurlSlots& slots, const CurlRequest& request, const CancelToken& token,
                      const std::function<void(const ResponseHead&)>& on_head,
                      const std::function<void(const char*, std::size_t)>& on_body);

}  // namespace kova::updater::detail
