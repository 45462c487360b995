// The seams between the game session and the gate side. The session asks an IAutoLogin for the
// LOGIN frame and takes the LoginHandover it leaves, asks the handover's IOutcomeSource how the
// login ended, and runs an IHeartbeatSource that fills its heartbeat channel with BEAT frames.
// They live here, below the game session, because the gate implements them and the session
// (which sits above the gate) only calls them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/latest_slot.h"
#include "base/secret_bytes.h"
#include "gate/refusals.h"

namespace kova::gate {

class ITicketSource {
 public:
  virtual ~ITicketSource() = default;
  // The 4 ticket bytes for the login, never all zero. Throws GateRefusedException when the gate
  // gives no ticket; OperationCancelled passes through.
  virtual SecretBytes FetchAsync(std::string_view account, const CancelToken& token) = 0;
  // The time left on the ticket that FetchAsync gave out last; zero when it had no life or it
  // has run out.
  virtual std::chrono::milliseconds LastTicketLife() const = 0;
};

class IOutcomeSource {
 public:
  virtual ~IOutcomeSource() = default;
  // The gate's view of the login, or none when nothing is known. A gate or network failure gives
  // none; OperationCancelled passes through.
  virtual std::optional<LoginOutcome> AskOutcomeAsync(std::string_view account,
                                                      std::span<const std::uint8_t> ticket,
                                                      const CancelToken& token) = 0;
};

// One handed-over login. It changes owner only as a whole (a unique_ptr moved by atomic
// exchange); its ticket is a private copy that wipes itself when the owner lets go of it.
class LoginHandover {
 public:
  LoginHandover(std::string account, SecretBytes ticket, std::shared_ptr<IOutcomeSource> source,
                std::chrono::milliseconds ticket_life)
      : account_(std::move(account)),
        ticket_(std::move(ticket)),
        source_(std::move(source)),
        ticket_life_(ticket_life) {}

  const std::string& Account() const noexcept { return account_; }
  SecretBytes& Ticket() noexcept { return ticket_; }
  IOutcomeSource& Source() const noexcept { return *source_; }
  // The ticket source's LastTicketLife when the frame was built.
  std::chrono::milliseconds TicketLife() const noexcept { return ticket_life_; }

 private:
  const std::string account_;
  SecretBytes ticket_;
  const std::shared_ptr<IOutcomeSource> source_;
  const std::chrono::milliseconds ticket_life_;
};

// Destroying an auto-login takes its pending handover, if any, and wipes its ticket.
class IAutoLogin {
 public:
  virtual ~IAutoLogin() = default;
  // One LOGIN frame for this launch (it holds the opened password and the ticket, masked; the
  // caller wipes it after writing it), or none when the player is to log in by hand.
  // GateRefusedException of the ticket fetch and OperationCancelled pass through.
  virtual std::optional<SecretBytes> BuildLoginFrameAsync(std::span<const std::uint8_t, 16> nonce,
                                                          std::uint32_t guard_protocol,
                                                          const CancelToken& token) = 0;
  // The handover that the last successful build left, or none; the pending slot is empty
  // afterwards.
  virtual std::unique_ptr<LoginHandover> TakeHandover() = 0;
};

// The session's heartbeat channel: capacity one, the oldest frame dropped.
using HeartbeatChannel = LatestSlot<std::vector<std::uint8_t>>;

// Destroying a heartbeat source releases what it holds (its HTTP client).
class IHeartbeatSource {
 public:
  virtual ~IHeartbeatSource() = default;
  // Writes BEAT frames for this launch into `channel` until `token` is cancelled, closes the
  // channel exactly once whatever ends it, and returns normally when cancelled.
  virtual void RunAsync(std::string_view account, std::span<const std::uint8_t, 16> nonce,
                        HeartbeatChannel& channel, const CancelToken& token) = 0;
};

}  // namespace kova::gate
