/*
 * Fetches one file from a host into memory and turns every way the exchange ends into either the
 * bytes or an exception. FetchAsync builds a CurlRequest whose deadline grows with the expected
 * size. CheckHead refuses a bad response head before any body is kept, and on_body stores at most
 * one byte past the cap. The CurlResult end then becomes HostUnreachableException when the host
 * was never properly reached, or RefusedException when it answered badly.
 */
#include "updater/hosts/host_client.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/errors.h"
#include "base/text.h"
#include "updater/documents/updater_errors.h"
#include "updater/hosts/host_client_url.h"
#include "updater/hosts/system_proxy.h"

namespace kova::updater {
namespace {

// The longest budget a request can be given; caps of many gigabytes at a low floor would
// otherwise overflow the clock.
constexpr double kMaxBudgetSeconds = 1e7;

double Seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// Thirty seconds as "30", two and a half as "2.5".
std::string SecondsText(Duration d) { return text::FormatUpTo(Seconds(d), 7); }

// The first `limit` UTF-16 units of a header value, without splitting a surrogate pair.
std::string CutTo(std::string_view value, std::size_t limit) {
  // Example: a limit of 3 over A, B and a high surrogate keeps only A and B, so no half pair is
  // converted back.
  std::u16string units = text::Utf8ToUtf16(value);
  if (units.size() <= limit) return std::string(value);
  units.resize(limit);
  if (units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
  return text::Utf16ToUtf8(units);
}

// Only the first match counts, and names compare ignoring ASCII case. The pointer refers into
// `head`.
const std::string* FindHeader(const detail::ResponseHead& head, std::string_view name) {
  for (const auto& [key, value] : head.headers) {
    if (text::EqualsIgnoreAsciiCase(key, name)) return &value;
  }
  return nullptr;
}

std::string Trimmed(std::string_view s) {
  while (!s.empty() && text::IsWhiteSpace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && text::IsWhiteSpace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// The first value of the `name` headers, over every such header and every comma-separated item,
// that is neither empty nor `allowed` (lower-cased), if any.
std::optional<std::string> ForeignCoding(const detail::ResponseHead& head, std::string_view name,
                                         std::string_view allowed) {
  // Example: Content-Encoding "identity, GZip" yields "gzip". For ", identity" the empty first
  // item is skipped and nothing is returned.
  for (const auto& [key, value] : head.headers) {
    if (!text::EqualsIgnoreAsciiCase(key, name)) continue;
    std::string_view rest = value;
    for (;;) {
      const std::size_t comma = rest.find(',');
      const std::string item = text::AsciiLower(Trimmed(rest.substr(0, comma)));
      if (!item.empty() && item != allowed) return item;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return std::nullopt;
}

// `url` is a reference, so a Request must not outlive that string; in FetchAsync both live until
// the call returns.
struct Request {
  std::string_view path;
  const std::string& url;
  std::int64_t cap;
  std::optional<std::int64_t> expected;
};

void CheckHead(const detail::ResponseHead& head, const Request& r) {
  const std::string path(r.path);
  // Any 3xx is refused rather than followed. Location is quoted cut to kMaxQuotedTarget UTF-16
  // units, so a long header cannot swell the message.
  if (head.status >= 300 && head.status <= 399) {
    const std::string* location = FindHeader(head, "Location");
    const std::string target =
        location ? CutTo(*location, HostClient::kMaxQuotedTarget) : "(nowhere)";
    throw RefusedException(r.url + ": redirected (HTTP " + std::to_string(head.status) + ") to " +
                           target + "; the host must serve it directly");
  }
  if (head.status < 200 || head.status > 299) {
    throw RefusedException(path + ": HTTP " + std::to_string(head.status) + " from the host");
  }
  if (const auto encoding = ForeignCoding(head, "Content-Encoding", "identity")) {
    throw RefusedException(path + ": served with Content-Encoding " + *encoding +
                           ", identity was asked for");
  }
  // A compressed transfer coding would be undone by libcurl on the way in, yet is a compressed
  // body all the same; only chunked framing is taken.
  if (const auto coding = ForeignCoding(head, "Transfer-Encoding", "chunked")) {
    throw RefusedException(path + ": served with Transfer-Encoding " + *coding +
                           ", identity was asked for");
  }
  // -1 means no length was declared; the cap is then enforced as the body arrives, in on_body.
  const std::int64_t length = head.content_length;
  if (length < 0) return;
  // This check comes before the cap check. Since cap was lowered to the expected size, any length
  // over the cap also differs from it and is reported here.
  if (r.expected && length != *r.expected) {
    throw RefusedException(path + ": Content-Length " + std::to_string(length) + ", expected " +
                           std::to_string(*r.expected));
  }
  if (length > r.cap) {
    throw RefusedException(path + ": Content-Length " + std::to_string(length) + ", over the " +
                           std::to_string(r.cap) + "-byte cap");
  }
}

std::string ProtocolsFor(const std::string& base_url) {
  return base_url.rfind("http://", 0) == 0 ? "http" : "https";
}

}  // namespace

HostClient::HostClient(std::string_view base_url, Duration timeout, std::string ca_file)
    : base_url_(NormaliseBase(base_url)),
      timeout_(timeout),
      ca_file_(std::move(ca_file)),
      protocols_(ProtocolsFor(base_url_)),
      proxy_(SystemProxyForUrl(base_url_)) {}

// Example: a 10 s time-out and 1 MiB at 65536 B/s gives 10 + 16 = 26 s. A min_rate of 0 or below
// counts as 1 B/s.
double HostClient::BudgetSeconds(Duration timeout, std::int64_t size, std::int64_t min_rate) {
  return Seconds(timeout) +
         static_cast<double>(size) / static_cast<double>(std::max<std::int64_t>(1, min_rate));
}

std::vector<std::uint8_t> HostClient::FetchAsync(std::string_view path, std::int64_t cap,
                                                 std::optional<std::int64_t> expected,
                                                 const CancelToken& token) {
  if (cap < 0 || (expected && *expected < 0)) {
    throw ArgumentException("a size cap or an expected size cannot be negative");
  }
  // Example: cap 1000 with an expected size of 400 refuses anything past 400 bytes.
  if (expected) cap = std::min(cap, *expected);
  const std::string url = base_url_ + std::string(path);
  const std::int64_t min_rate = MinRate();
  // The budget follows the expected size when known, else the cap. It is clamped before the
  // conversion to Duration, so neither that conversion nor the addition to now() overflows.
  const double budget = BudgetSeconds(timeout_, expected.value_or(cap), min_rate);
  const auto budget_span = std::chrono::duration_cast<Duration>(
      std::chrono::duration<double>(std::min(budget, kMaxBudgetSeconds)));

  detail::CurlRequest request;
  request.url = url;
  request.protocols = protocols_;
  request.ca_file = ca_file_;
  request.proxy = proxy_;
  // The identity Accept-Encoding matches what CheckHead demands. "Accept:" with no value makes
  // libcurl send no Accept header.
  request.headers = {"User-Agent: kova-launcher/1", "Accept-Encoding: identity",
                     "Cache-Control: no-cache", "Accept:"};
  request.buffer_size = kReadSize;
  request.timeout = timeout_;
  request.budget_end = std::chrono::steady_clock::now() + budget_span;

  const Request r{path, url, cap, expected};
  // Never more than one byte past the cap is kept.
  const std::int64_t limit = cap == std::numeric_limits<std::int64_t>::max() ? cap : cap + 1;
  std::vector<std::uint8_t> body;
  const auto on_body = [&](const char* data, std::size_t size) {
    // room is never negative, because the throw below ends the transfer as soon as the body passes
    // cap. Example: cap 10, 8 kept, a 5-byte piece: room is 3, 11 bytes are kept, then the throw.
    const auto room = static_cast<std::size_t>(limit - static_cast<std::int64_t>(body.size()));
    const std::size_t take = std::min(size, room);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    body.insert(body.end(), bytes, bytes + take);
    if (bytes_read_ && take > 0) bytes_read_(static_cast<std::int64_t>(take));
    if (static_cast<std::int64_t>(body.size()) > cap) {
      throw RefusedException(std::string(path) + ": larger than " + std::to_string(cap) + " bytes");
    }
  };
  const auto result = detail::RunCurlGet(
      slots_, request, token,
      [&](const detail::ResponseHead& head) {
        // A refusal thrown here stops the transfer before any body byte reaches on_body.
        CheckHead(head, r);
        // A declared length has passed the cap: the body is read into place without regrowing.
        if (head.content_length > 0) body.reserve(static_cast<std::size_t>(head.content_length));
      },
      on_body);

  using End = detail::CurlResult::End;
  const std::string p(path);
  switch (result.end) {
    case End::kNoHeaders:
      throw HostUnreachableException(url + ": cannot reach the host: no answer in " +
                                     SecondsText(timeout_) + " s");
    case End::kStalled:
      throw RefusedException(p + ": the response broke off: no data for " + SecondsText(timeout_) +
                             " s");
    case End::kOverBudget:
      // The message shows the unclamped budget in whole seconds and min_rate in whole KiB/s.
      throw RefusedException(p + ": too slow -- not served within " + text::FormatFixed(budget, 0) +
                             " s (under " + std::to_string(min_rate / 1024) + " KiB/s)");
    case End::kFailed:
      // Order matters: a failure after the headers is a broken response even when TLS reported it.
      // A TLS failure before them is a refusal, not an unreachable host.
      if (result.headers_seen)
        throw RefusedException(p + ": the response broke off: " + result.message);
      if (result.tls_failure) throw RefusedException(p + ": TLS refused: " + result.message);
      throw HostUnreachableException(url + ": cannot reach the host: " + result.message);
    case End::kComplete:
      break;
  }
  // on_body only stops excess bytes, so a body that ends short of the expected size is caught
  // here.
  if (expected && static_cast<std::int64_t>(body.size()) != *expected) {
    throw RefusedException(p + ": " + std::to_string(body.size()) + " bytes served, " +
                           std::to_string(*expected) + " expected");
  }
  return body;
}

}  // namespace kova::updater
