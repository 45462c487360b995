// The exit codes of the elevated registration run and what the launcher makes of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kova::tpm {

class TpmOutcome {
 public:
  static constexpr std::uint32_t kRegistered = 0;
  static constexpr std::uint32_t kFailed = 1;
  static constexpr std::uint32_t kNoTpm = 3;
  static constexpr std::uint32_t kNotElevated = 5;
  static constexpr std::uint32_t kOwnerAuthSet = 6;
  static constexpr std::uint32_t kSlotTaken = 7;
  static constexpr std::uint32_t kGateUnreachable = 8;
  static constexpr std::uint32_t kGateAttestsNothing = 9;
  static constexpr std::uint32_t kNoEkCertificate = 10;
  static constexpr std::uint32_t kFirstGateReason = 20;

  // The gate's refusal reasons of a registration; the exit code is 20 plus the position.
  static constexpr std::array<std::string_view, 12> kGateReasons = {
      "virtual-tpm", "unknown-issuer",        "ek-unparseable",       "ek-not-leaf",
      "ek-usage",    "ek-critical-extension", "ek-not-yet-valid",     "ek-not-rsa-2048",
      "bad-ak",      "activation-failed",     "unknown-registration", "device-banned"};

  // 20 plus the reason's position, or 4294967295 when the gate has no such reason.
  static std::uint32_t CodeOfRefusal(std::string_view reason);
  // The outcome text of the state file.
  static std::string OfExitCode(std::uint32_t code);
  // What the code means, for the log.
  static std::string Meaning(std::uint32_t code);
  // Whether the outcome stops further registrations for a day.
  static bool Holds(std::uint32_t code);
};

}  // namespace kova::tpm
