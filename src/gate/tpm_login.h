// The proof, where the PC can give it, that a ticket request comes from this PC's TPM: a fresh
// gate nonce, a quote over it by the registered attestation key, checked here before it is sent.
// Every failure is quiet towards the caller (one log line, the ticket goes unattested); only a
// cancel passes through. It also hears the gate's TPM-related refusals and keeps the TPM state
// file in step with them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/launcher_log.h"
#include "gate/ticket_source.h"
#include "gate/tpm_state.h"
#include "tpm/tpm_chip.h"

namespace kova::gate {

class TpmLogin final : public ITicketAttestation {
 public:
  using UtcClock = std::function<UtcTime()>;

  TpmLogin(std::shared_ptr<tpm::ITpmChip> chip, TpmState state, LauncherLog& log, UtcClock clock);
  // Over the launcher's one chip of the PC, with the user's TPM state file and the system clock.
  static std::shared_ptr<TpmLogin> ForThisPc(std::shared_ptr<tpm::ITpmChip> chip, LauncherLog& log,
                                             const std::filesystem::path& per_user_folder);

  tpm::ITpmChip& Chip() const { return *chip_; }

  // Probes the chip, then AttestAsync with its view.
  std::optional<tpm::AttestBlock> Attest(GateHttp& http, std::string_view gate_base,
                                         std::string_view account, std::uint32_t build,
                                         const CancelToken& token) override;
  std::optional<tpm::AttestBlock> AttestAsync(GateHttp& http, std::string_view gate_base,
                                              std::string_view account, std::uint32_t build,
                                              const tpm::ChipView& view, const CancelToken& token);
  void Refused(std::string_view reason, std::string_view ak_id) override;

  // The 32 bytes of a nonce answer ({"nonce": base64}), or none.
  static std::optional<std::vector<std::uint8_t>> ParseNonce(std::span<const std::uint8_t> body);

 private:
  std::optional<std::vector<std::uint8_t>> NonceAsync(GateHttp& http, std::string_view gate_base,
                                                      const CancelToken& token);

  std::shared_ptr<tpm::ITpmChip> chip_;
  TpmState state_;
  LauncherLog& log_;
  UtcClock clock_;
};

}  // namespace kova::gate
