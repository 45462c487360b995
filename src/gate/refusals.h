// The words in which the gate's answers reach the rest of the launcher: why no ticket was given,
// how a ticket asked before the start went, how the gate saw a finished login, and the player's
// message for each.
#pragma once

#include <string_view>

#include "base/errors.h"
#include "texts/sentence.h"

namespace kova::gate {

struct GameEnd;

// Why the gate gave no ticket. The numbers are fixed.
enum class TicketRefusal {
  DeviceBanned = 0,
  AttestationRequired = 1,
  AttestFailed = 2,
  TooManyDevices = 3,
  TooManyAccounts = 4,
  BuildTooOld = 6,
  RateLimited = 7,
  Unavailable = 8,
  Unreachable = 9,
  BadAnswer = 10,
};
std::string_view NameOf(TicketRefusal refusal);

// How a ticket asked for before the start went.
enum class TicketProbe { Accepted = 0, UnknownAk = 1, Refused = 2, Unreachable = 3 };
std::string_view NameOf(TicketProbe probe);

// The gate's view of a finished login.
enum class LoginOutcome {
  In = 0,
  Password = 1,
  AccountBanned = 2,
  InUse = 3,
  CheckinRefused = 4,
  DeviceBanned = 5,
  TooManyDevices = 6,
  TooManyAccounts = 7,
  Invalid = 8,
  Unused = 9,
  Pending = 10,
  Unknown = 11,
};
std::string_view NameOf(LoginOutcome outcome);

class LoginOutcomes {
 public:
  LoginOutcomes() = delete;
  // The outcome whose state word equals `word` exactly; Unknown for any other word.
  static LoginOutcome Parse(std::string_view word);
};

// The gate refused the ticket of a login; the game ends with it.
class GateRefusedException : public Exception {
 public:
  explicit GateRefusedException(TicketRefusal refusal);
  std::string_view TypeName() const noexcept override { return "GateRefusedException"; }
  TicketRefusal Refusal() const noexcept { return refusal_; }

 private:
  TicketRefusal refusal_;
};

class RefusalSentences {
 public:
  RefusalSentences() = delete;
  // The message of a refusal; `tpm_refused` tells that the gate refused this PC's TPM
  // registration during this Play. Each message is one shared object.
  static const texts::Sentence& For(TicketRefusal refusal, bool tpm_refused);
  // The message of a login outcome, or null when the outcome needs none.
  static const texts::Sentence* For(LoginOutcome outcome);
  // The message of a game that the launcher stopped because the gate refused its ticket or its
  // login: the outcome's message when there is one, else the ticket refusal's (AttestFailed when
  // the end carries none).
  static const texts::Sentence& For(const GameEnd& end);
};

}  // namespace kova::gate
