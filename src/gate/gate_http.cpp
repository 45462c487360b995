#include "gate/gate_http.h"

#include <utility>

#include "tpm/http_status.h"
#include "tpm/tpm_registration.h"
#include "updater/hosts/curl_exchange.h"

namespace kova::gate {
namespace {

using updater::detail::CurlResult;

// Thrown from the body callback to stop a transfer that went over the cap.
struct OverCap {};

}  // namespace

GateHttp::GateHttp() : GateHttp(Options{}) {}

GateHttp::GateHttp(Options options)
    : options_(std::move(options)), slots_(std::make_unique<updater::detail::CurlSlots>()) {}

GateHttp::~GateHttp() = default;

GateAnswer GateHttp::Post(const std::string& url, std::optional<std::string_view> json,
                          const CancelToken& token, std::size_t cap) {
  updater::detail::CurlRequest request;
  request.url = url;
  request.protocols = "https";
  request.ca_file = options_.ca_file;
  // An empty POST carries no content type at all; "Expect:" keeps curl from waiting for a 100.
  request.headers = {json ? "Content-Type: application/json" : "Content-Type:", "Expect:"};
  // The body may hold a ticket: libcurl reads it from the caller's wiped storage.
  request.post_body = json.value_or(std::string_view());
  request.secret = true;
  request.buffer_size = 16384;
  request.timeout = options_.timeout;
  request.budget_end = std::chrono::steady_clock::now() + options_.timeout;

  GateAnswer answer;
  // All the room the answer may take, taken now: it never moves, leaving no copy behind.
  answer.body = SecretBytes::Reserved(cap);
  CurlResult result;
  try {
    result = updater::detail::RunCurlGet(
        *slots_, request, token,
        [&](const updater::detail::ResponseHead& head) {
          answer.status = static_cast<int>(head.status);
        },
        [&](const char* data, std::size_t size) {
          if (!answer.body->Append({reinterpret_cast<const std::uint8_t*>(data), size})) {
            throw OverCap{};
          }
        });
  } catch (const OverCap&) {
    answer.body.reset();  // wiped
    return answer;
  }
  switch (result.end) {
    case CurlResult::End::kComplete:
      return answer;
    case CurlResult::End::kFailed:
      throw tpm::HttpRequestException(result.message.empty() ? "the request failed"
                                                             : result.message);
    default:
      throw tpm::HttpRequestException("the gate did not answer within " +
                                      std::to_string(options_.timeout.count() / 1000) + " s");
  }
}

std::string GateUrl(std::string_view base, std::string_view route) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(route);
}

std::string StatusName(int status) { return tpm::HttpStatusName(status); }

std::string StatusText(int status) { return std::to_string(status) + " " + StatusName(status); }

}  // namespace kova::gate
