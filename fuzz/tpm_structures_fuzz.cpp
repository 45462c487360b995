// TPM answers and stored key areas: every parser must refuse bad bytes with its own failure,
// and the quote check must answer with a text, never throw.
#include <cstddef>
#include <cstdint>

#include "tpm/ak_shape.h"
#include "tpm/der_certs.h"
#include "tpm/quote_verifier.h"
#include "tpm/tpm_public.h"
#include "tpm/tpm_signature.h"

using namespace kova::tpm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteSpan input(data, size);
  try {
    Tpm2Public p = Tpm2Public::RequireCanonical(input);
    if (p.IsRsa()) p.ToRsa();
  } catch (const TpmFormatException&) {
  }
  try {
    Tpm2Signature::Parse(input);
  } catch (const TpmFormatException&) {
  }
  try {
    Tpm2Attest::Parse(input);
  } catch (const TpmFormatException&) {
  }
  AkShape::Matches(input);
  DerCerts::SplitTopLevelSequences(input, 16);

  // The first two bytes split the rest into key, quote and signature.
  if (size >= 2) {
    std::size_t a = data[0] % (size - 1), b = data[1] % (size - 1);
    if (a > b) std::swap(a, b);
    ByteSpan rest = input.subspan(2);
    a = std::min(a, rest.size());
    b = std::min(b, rest.size());
    QuoteVerifier::Verify(rest.first(a), rest.subspan(a, b - a), rest.subspan(b), rest.first(0));
  }
  return 0;
}
