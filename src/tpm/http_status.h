// The names of HTTP statuses as the launcher's log writes them.
#pragma once

#include <cstdint>
#include <string>

namespace kova::tpm {

// The status's standard reason phrase in PascalCase without blanks ("NotFound" for 404,
// "TooManyRequests" for 429); the number in decimal for a status without a name.
std::string HttpStatusName(std::int32_t status);

}  // namespace kova::tpm
