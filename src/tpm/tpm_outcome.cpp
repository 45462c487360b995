/*
 * Turns the registration run's exit codes into the state file's outcome text, a log message and
 * whether the outcome holds. Gate refusals take codes 20 to 31, one per entry of kGateReasons in
 * order, and every function here depends on that layout.
 */
#include "tpm/tpm_outcome.h"

#include <limits>

namespace kova::tpm {

std::uint32_t TpmOutcome::CodeOfRefusal(std::string_view reason) {
  for (std::size_t i = 0; i < kGateReasons.size(); ++i) {
    // Linear search: "ek-usage" is at position 4, so it gives 24; an unknown reason gives the
    // uint32 maximum.
    if (kGateReasons[i] == reason) return kFirstGateReason + static_cast<std::uint32_t>(i);
  }
  return std::numeric_limits<std::uint32_t>::max();
}

namespace {

bool IsGateReasonCode(std::uint32_t code) {
  return code >= TpmOutcome::kFirstGateReason &&
         code < TpmOutcome::kFirstGateReason + TpmOutcome::kGateReasons.size();
}

}  // namespace

std::string TpmOutcome::OfExitCode(std::uint32_t code) {
  if (code == kRegistered) return "registered";
  if (code == kNoTpm) return "no-tpm";
  if (IsGateReasonCode(code)) return std::string(kGateReasons[code - kFirstGateReason]);
  // Codes without a name here, such as 1, 5 or 8, all become "error".
  return "error";
}

std::string TpmOutcome::Meaning(std::uint32_t code) {
  switch (code) {
    case 0:
      return "registered and kept in the TPM";
    case 1:
      return "failed";
    case 3:
      return "no usable TPM";
    case 5:
      return "it ran without administrator rights";
    case 6:
      return "the TPM's owner password is set";
    case 7:
      return "another program's key holds the handle";
    case 8:
      return "the gate could not be reached or was busy";
    case 9:
      return "the gate attests nothing";
    case 10:
      return "the TPM has no RSA-2048 EK certificate";
    default:
      break;
  }
  if (IsGateReasonCode(code)) return "the gate refused it: " + OfExitCode(code);
  return "an unknown exit code";
}

bool TpmOutcome::Holds(std::uint32_t code) {
  if (code == 6 || code == 7 || code == 9 || code == 10) return true;
  // Gate refusals hold except "unknown-registration" (code 30); codes 0, 1, 3, 5 and 8 never do.
  return IsGateReasonCode(code) && code != CodeOfRefusal("unknown-registration");
}

}  // namespace kova::tpm
