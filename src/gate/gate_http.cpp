#include "gate/gate_http.h"

#include <map>
#include <utility>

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
  request.post_body = std::string(json.value_or(std::string_view()));
  request.buffer_size = 16384;
  request.timeout = options_.timeout;
  request.budget_end = std::chrono::steady_clock::now() + options_.timeout;

  GateAnswer answer;
  answer.body.emplace();
  CurlResult result;
  try {
    result = updater::detail::RunCurlGet(
        *slots_, request, token,
        [&](const updater::detail::ResponseHead& head) {
          answer.status = static_cast<int>(head.status);
        },
        [&](const char* data, std::size_t size) {
          if (answer.body->size() + size > cap) throw OverCap{};
          answer.body->insert(answer.body->end(), data, data + size);
        });
  } catch (const OverCap&) {
    answer.body.reset();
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

std::string StatusName(int status) {
  static const std::map<int, const char*> kNames = {
      {100, "Continue"},
      {101, "SwitchingProtocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "NonAuthoritativeInformation"},
      {204, "NoContent"},
      {205, "ResetContent"},
      {206, "PartialContent"},
      {300, "MultipleChoices"},
      {301, "MovedPermanently"},
      {302, "Found"},
      {303, "SeeOther"},
      {304, "NotModified"},
      {307, "TemporaryRedirect"},
      {308, "PermanentRedirect"},
      {400, "BadRequest"},
      {401, "Unauthorized"},
      {402, "PaymentRequired"},
      {403, "Forbidden"},
      {404, "NotFound"},
      {405, "MethodNotAllowed"},
      {406, "NotAcceptable"},
      {407, "ProxyAuthenticationRequired"},
      {408, "RequestTimeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "LengthRequired"},
      {412, "PreconditionFailed"},
      {413, "RequestEntityTooLarge"},
      {414, "RequestUriTooLong"},
      {415, "UnsupportedMediaType"},
      {416, "RequestedRangeNotSatisfiable"},
      {417, "ExpectationFailed"},
      {421, "MisdirectedRequest"},
      {422, "UnprocessableEntity"},
      {423, "Locked"},
      {424, "FailedDependency"},
      {426, "UpgradeRequired"},
      {428, "PreconditionRequired"},
      {429, "TooManyRequests"},
      {431, "RequestHeaderFieldsTooLarge"},
      {451, "UnavailableForLegalReasons"},
      {500, "InternalServerError"},
      {501, "NotImplemented"},
      {502, "BadGateway"},
      {503, "ServiceUnavailable"},
      {504, "GatewayTimeout"},
      {505, "HttpVersionNotSupported"},
      {507, "InsufficientStorage"},
      {508, "LoopDetected"},
      {510, "NotExtended"},
      {511, "NetworkAuthenticationRequired"},
  };
  auto found = kNames.find(status);
  return found != kNames.end() ? found->second : std::to_string(status);
}

std::string StatusText(int status) { return std::to_string(status) + " " + StatusName(status); }

}  // namespace kova::gate
