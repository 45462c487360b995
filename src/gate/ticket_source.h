// The launcher's client for the gate's one-time login tickets. The game start asks for a ticket
// before the game starts (ProbeAsync) and holds it; the auto-login takes it when the guard asks
// for the login (FetchAsync), or a new one when the held one is unusable; the session then asks
// how the login ended (AskOutcomeAsync). Every path writes one log line; no line holds a ticket.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/launcher_log.h"
#include "base/secret_bytes.h"
#include "base/timer_service.h"
#include "gate/gate_http.h"
#include "gate/session_seams.h"
#include "tpm/gate_messages.h"

namespace kova::gate {

// What a ticket request carries from the PC's TPM, and how the TPM side hears the gate's
// TPM-related refusals.
class ITicketAttestation {
 public:
  virtual ~ITicketAttestation() = default;
  // The attest block for one ticket request, or none (the ticket is asked unattested). Quiet
  // about its failures (it logs them); OperationCancelled passes through.
  virtual std::optional<tpm::AttestBlock> Attest(GateHttp& http, std::string_view gate_base,
                                                 std::string_view account, std::uint32_t build,
                                                 const CancelToken& token) = 0;
  // The gate refused a ticket with one of kTpmReasons; `ak_id` is the key id of the attest
  // block that request carried, or empty.
  virtual void Refused(std::string_view reason, std::string_view ak_id) = 0;
};

class HttpTicketSource final : public ITicketSource, public IOutcomeSource {
 public:
  static constexpr std::chrono::milliseconds kKeepMinimum{15000};
  static constexpr std::chrono::milliseconds kProbeLimit{10000};
  static constexpr std::size_t kAnswerCap = GateHttp::kAnswerCap;

  // `timers` (and its clock) count the ticket lives and the probe's limit.
  HttpTicketSource(std::string gate_base, std::uint32_t build, LauncherLog& log,
                   TimerService& timers, std::shared_ptr<GateHttp> http,
                   std::shared_ptr<ITicketAttestation> tpm = nullptr);

  // The attestation added to ticket requests; none asks unattested.
  void SetTpm(std::shared_ptr<ITicketAttestation> tpm) { tpm_ = std::move(tpm); }

  const std::string& TicketUrl() const noexcept { return ticket_url_; }
  const std::string& OutcomeUrl() const noexcept { return outcome_url_; }

  // Asks for a ticket before the game starts and holds it for `account`. The refusal means
  // something only with Refused and Unreachable.
  std::pair<TicketProbe, TicketRefusal> ProbeAsync(std::string_view account,
                                                   const CancelToken& token);
  // Drops the held ticket.
  void Forget();

  SecretBytes FetchAsync(std::string_view account, const CancelToken& token) override;
  std::chrono::milliseconds LastTicketLife() const override;

  std::optional<LoginOutcome> AskOutcomeAsync(std::string_view account,
                                              std::span<const std::uint8_t> ticket,
                                              const CancelToken& token) override;

 private:
  struct Asked {
    std::optional<SecretBytes> ticket;
    TicketProbe probe = TicketProbe::Accepted;
  };

  Asked AskAsync(std::string_view account, bool probe, const CancelToken& token);
  Asked Refuse(TicketRefusal refusal, bool probe);
  std::optional<SecretBytes> TakeKept(std::string_view account);
  // The ticket of a 200 answer; its text is taken out of `body` (left with '0's in its place).
  std::optional<SecretBytes> Parse(std::optional<SecretBytes>& body, SteadyTime sent);
  SteadyTime Now() const { return timers_.GetClock().SteadyNow(); }

  const std::string gate_base_;
  const std::string ticket_url_;
  const std::string outcome_url_;
  const std::uint32_t build_;
  LauncherLog& log_;
  TimerService& timers_;
  std::shared_ptr<GateHttp> http_;
  std::shared_ptr<ITicketAttestation> tpm_;

  std::mutex mu_;
  std::optional<SecretBytes> kept_;
  std::string kept_account_;
  SteadyTime kept_until_{};

  std::optional<SteadyTime> last_ticket_until_;
  std::optional<std::string> last_reason_;
  TicketRefusal last_refusal_ = TicketRefusal::BadAnswer;
};

// The 403 reasons that concern the TPM.
inline constexpr std::string_view kTpmReasons[] = {"attestation-required", "bad-nonce",
                                                   "unknown-ak", "bad-quote", "device-banned"};

}  // namespace kova::gate
