// The one reader and writer of the gate's messages. Reading is strict about types (a number
// sent as a string is refused), case-sensitive about keys, ignores unknown keys and leaves
// missing keys at their defaults.
#pragma once

#include <concepts>
#include <string>

#include "base/errors.h"
#include "base/secret_bytes.h"
#include "tpm/gate_messages.h"

namespace kova::tpm {

// A gate message that is not JSON, or not the record that was expected.
KOVA_DECLARE_EXCEPTION(GateJsonException, FormatException);

template <typename T>
concept GateMessage = std::same_as<T, AkParams> || std::same_as<T, RegisterRequest> ||
    std::same_as<T, RegisterResponse> || std::same_as<T, ActivateRequest> ||
    std::same_as<T, ActivateResponse> || std::same_as<T, GateError> ||
    std::same_as<T, AttestBlock> || std::same_as<T, TicketRequest> ||
    std::same_as<T, TicketResponse> || std::same_as<T, NonceResponse>;

class GateJson {
 public:
  // Compact UTF-8 JSON.
  template <GateMessage T>
  static Bytes Serialize(const T& record);

  // The ActivateRequest body for an activated secret, written straight into wiped memory: the
  // same bytes as Serialize of that record, without a copy of the secret or of its text left
  // behind anywhere (no JSON tree, no growing string).
  static SecretBytes SerializeActivate(std::string_view id, ByteSpan secret);

  // GateJsonException for malformed JSON, a JSON null or another value at the top, or a key
  // of the wrong type.
  template <GateMessage T>
  static T Deserialize(ByteSpan utf8);
};

}  // namespace kova::tpm
