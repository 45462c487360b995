// Standard base64 (RFC 4648 alphabet, padded), as the gate's JSON carries bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tpm/tpm_codec.h"

namespace kova::tpm {

std::string Base64Encode(ByteSpan data);
// Only the padded standard form is accepted: no white space, no URL alphabet, no missing '='.
std::optional<Bytes> Base64Decode(std::string_view text);

}  // namespace kova::tpm
