// The gate's answers: the reader must refuse malformed or mistyped JSON with its own failure.
#include <cstddef>
#include <cstdint>

#include "tpm/gate_json.h"

using namespace kova::tpm;

namespace {

template <typename T>
void Read(ByteSpan input) {
  try {
    T record = GateJson::Deserialize<T>(input);
    GateJson::Deserialize<T>(GateJson::Serialize(record));
  } catch (const GateJsonException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteSpan input(data, size);
  Read<RegisterResponse>(input);
  Read<ActivateResponse>(input);
  Read<GateError>(input);
  Read<TicketResponse>(input);
  Read<NonceResponse>(input);
  Read<RegisterRequest>(input);
  Read<TicketRequest>(input);
  return 0;
}
