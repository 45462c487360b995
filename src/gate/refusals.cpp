/*
 * Turns the gate's answers into names, parsed states and player messages. NameOf names each enum
 * value for logs and exception text, LoginOutcomes::Parse maps an exact state word to a
 * LoginOutcome through kStateWords, and RefusalSentences picks the Sentence for a ticket refusal,
 * a login outcome or a finished game. Sentences come from Shared, which keeps one static object
 * per text key, so repeated lookups hand back the same object.
 */
#include "gate/refusals.h"

#include <array>
#include <string>
#include <utility>

#include "gate/game_end.h"

namespace kova::gate {
namespace {

using texts::Sentence;
using texts::Texts;

// One entry per outcome but Unknown, which Parse returns when nothing matches; comparison is exact
// and case-sensitive, so "IN" and "in " are Unknown.
constexpr std::array<std::pair<std::string_view, LoginOutcome>, 11> kStateWords{{
    {"in", LoginOutcome::In},
    {"password", LoginOutcome::Password},
    {"account-banned", LoginOutcome::AccountBanned},
    {"in-use", LoginOutcome::InUse},
    {"checkin-refused", LoginOutcome::CheckinRefused},
    {"device-banned", LoginOutcome::DeviceBanned},
    {"too-many-devices", LoginOutcome::TooManyDevices},
    {"too-many-accounts", LoginOutcome::TooManyAccounts},
    {"invalid", LoginOutcome::Invalid},
    {"unused", LoginOutcome::Unused},
    {"pending", LoginOutcome::Pending},
}};

// One sentence per text, built on first use and shared afterwards.
template <texts::TextKey key>
const Sentence& Shared() {
  // A function-local static, built once on first call even under concurrent callers; refusals
  // sharing a text key, such as Unavailable and Unreachable, get the same object.
  static const Sentence sentence = Sentence::Of(key);
  return sentence;
}

}  // namespace

std::string_view NameOf(TicketRefusal refusal) {
  switch (refusal) {
    case TicketRefusal::DeviceBanned:
      return "DeviceBanned";
    case TicketRefusal::AttestationRequired:
      return "AttestationRequired";
    case TicketRefusal::AttestFailed:
      return "AttestFailed";
    case TicketRefusal::TooManyDevices:
      return "TooManyDevices";
    case TicketRefusal::TooManyAccounts:
      return "TooManyAccounts";
    case TicketRefusal::BuildTooOld:
      return "BuildTooOld";
    case TicketRefusal::RateLimited:
      return "RateLimited";
    case TicketRefusal::Unavailable:
      return "Unavailable";
    case TicketRefusal::Unreachable:
      return "Unreachable";
    case TicketRefusal::BadAnswer:
      return "BadAnswer";
  }
  // Reached only for a value no case names, such as static_cast<TicketRefusal>(5).
  return "Unknown";
}

std::string_view NameOf(TicketProbe probe) {
  switch (probe) {
    case TicketProbe::Accepted:
      return "Accepted";
    case TicketProbe::UnknownAk:
      return "UnknownAk";
    case TicketProbe::Refused:
      return "Refused";
    case TicketProbe::Unreachable:
      return "Unreachable";
  }
  // Reached only for a value outside the four enumerators.
  return "Unknown";
}

std::string_view NameOf(LoginOutcome outcome) {
  switch (outcome) {
    case LoginOutcome::In:
      return "In";
    case LoginOutcome::Password:
      return "Password";
    case LoginOutcome::AccountBanned:
      return "AccountBanned";
    case LoginOutcome::InUse:
      return "InUse";
    case LoginOutcome::CheckinRefused:
      return "CheckinRefused";
    case LoginOutcome::DeviceBanned:
      return "DeviceBanned";
    case LoginOutcome::TooManyDevices:
      return "TooManyDevices";
    case LoginOutcome::TooManyAccounts:
      return "TooManyAccounts";
    case LoginOutcome::Invalid:
      return "Invalid";
    case LoginOutcome::Unused:
      return "Unused";
    case LoginOutcome::Pending:
      return "Pending";
    case LoginOutcome::Unknown:
      return "Unknown";
  }
  // Reached only for a value outside the listed enumerators.
  return "Unknown";
}

LoginOutcome LoginOutcomes::Parse(std::string_view word) {
  // A linear scan of the 11 entries; the first exact match wins.
  for (const auto& [state_word, outcome] : kStateWords) {
    if (word == state_word) return outcome;
  }
  return LoginOutcome::Unknown;
}

// E.g. RateLimited gives "the gate gave no ticket: RateLimited".
GateRefusedException::GateRefusedException(TicketRefusal refusal)
    : Exception("the gate gave no ticket: " + std::string(NameOf(refusal))), refusal_(refusal) {}

const Sentence& RefusalSentences::For(TicketRefusal refusal, bool tpm_refused) {
  switch (refusal) {
    case TicketRefusal::DeviceBanned:
      return Shared<&Texts::DEVICE_BANNED>();
    case TicketRefusal::AttestationRequired:
      // The TPM flag only changes the message for AttestationRequired.
      return tpm_refused ? Shared<&Texts::ATTESTATION_REFUSED>()
                         : Shared<&Texts::ATTESTATION_REQUIRED>();
    case TicketRefusal::TooManyDevices:
      return Shared<&Texts::TOO_MANY_DEVICES>();
    case TicketRefusal::TooManyAccounts:
      return Shared<&Texts::TOO_MANY_ACCOUNTS>();
    case TicketRefusal::BuildTooOld:
      return Shared<&Texts::BUILD_TOO_OLD>();
    case TicketRefusal::RateLimited:
      return Shared<&Texts::RATE_LIMITED>();
    case TicketRefusal::Unavailable:
    case TicketRefusal::Unreachable:
      return Shared<&Texts::GATE_UNREACHABLE>();
    case TicketRefusal::BadAnswer:
      return Shared<&Texts::BAD_ANSWER>();
    case TicketRefusal::AttestFailed:
      // Breaks out so AttestFailed shares the final fallback with any unlisted value.
      break;
  }
  return Shared<&Texts::ATTEST_FAILED>();
}

const Sentence* RefusalSentences::For(LoginOutcome outcome) {
  switch (outcome) {
    case LoginOutcome::Password:
      return &Shared<&Texts::PASSWORD_REJECTED>();
    case LoginOutcome::AccountBanned:
      return &Shared<&Texts::ACCOUNT_BANNED>();
    case LoginOutcome::InUse:
      return &Shared<&Texts::IN_USE>();
    case LoginOutcome::CheckinRefused:
      return &Shared<&Texts::LOGIN_REFUSED>();
    case LoginOutcome::DeviceBanned:
      return &Shared<&Texts::DEVICE_BANNED>();
    case LoginOutcome::TooManyDevices:
      return &Shared<&Texts::TOO_MANY_DEVICES>();
    case LoginOutcome::TooManyAccounts:
      return &Shared<&Texts::TOO_MANY_ACCOUNTS>();
    case LoginOutcome::Invalid:
      return &Shared<&Texts::LOGIN_TIMED_OUT>();
    case LoginOutcome::Unused:
      return &Shared<&Texts::LOGIN_SERVER_UNREACHABLE>();
    // These outcomes get null; the caller decides what, if anything, to show.
    case LoginOutcome::In:
    case LoginOutcome::Pending:
    case LoginOutcome::Unknown:
      break;
  }
  return nullptr;
}

const Sentence& RefusalSentences::For(const GameEnd& end) {
  // The outcome's message is used only when the game was killed for LoginRefused and an outcome is
  // set that has one: Password gives PASSWORD_REJECTED, while Pending yields null and falls
  // through.
  if (end.kill_reason == GameKillReason::LoginRefused && end.outcome) {
    if (const Sentence* sentence = For(*end.outcome)) return *sentence;
  }
  // Falls back to the ticket refusal without the TPM flag, or AttestFailed when the end has no
  // refusal.
  return For(end.refusal.value_or(TicketRefusal::AttestFailed), false);
}

}  // namespace kova::gate
