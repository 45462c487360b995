/*
 * Maps an HTTP status number to the name the log uses. A fixed table of standard statuses is
 * searched, and the decimal number is returned when no entry matches.
 */
#include "tpm/http_status.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace kova::tpm {

std::string HttpStatusName(std::int32_t status) {
  // The size 61 must equal the entry count. A smaller size fails to compile, while a larger one
  // compiles and adds {0, ""} entries that would turn status 0 into an empty name.
  static constexpr std::array<std::pair<std::int32_t, std::string_view>, 61> kNames{{
      {100, "Continue"},
      {101, "SwitchingProtocols"},
      {102, "Processing"},
      {103, "EarlyHints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "NonAuthoritativeInformation"},
      {204, "NoContent"},
      {205, "ResetContent"},
      {206, "PartialContent"},
      {207, "MultiStatus"},
      {208, "AlreadyReported"},
      {226, "IMUsed"},
      {300, "MultipleChoices"},
      {301, "MovedPermanently"},
      {302, "Found"},
      {303, "SeeOther"},
      {304, "NotModified"},
      {305, "UseProxy"},
      {306, "Unused"},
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
      {506, "VariantAlsoNegotiates"},
      {507, "InsufficientStorage"},
      {508, "LoopDetected"},
      {510, "NotExtended"},
      {511, "NetworkAuthenticationRequired"},
  }};
  // A linear scan is enough for 61 entries, and it needs no sorted order. No code appears twice,
  // so the first match is the only match.
  const auto* found = std::find_if(kNames.begin(), kNames.end(),
                                   [status](const auto& entry) { return entry.first == status; });
  // Codes with no entry, negative ones included, come back as their number: 299 gives "299" and -1
  // gives "-1".
  return found != kNames.end() ? std::string(found->second) : std::to_string(status);
}

}  // namespace kova::tpm
