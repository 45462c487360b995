// The heartbeat of a game started with a saved account: every 60 seconds (the first 30 seconds
// after the start) a fresh gate nonce for the account, quoted by the PC's registered attestation
// key, goes to the game's guard as a BEAT frame; without a usable key the beat only echoes the
// nonce. No failed beat ends the run; only the token does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/launcher_log.h"
#include "base/timer_service.h"
#include "gate/gate_http.h"
#include "gate/session_seams.h"
#include "gate/tpm_state.h"
#include "tpm/tpm_chip.h"

namespace kova::gate {

class GateHeartbeat final : public IHeartbeatSource {
 public:
  static constexpr std::chrono::milliseconds kInterval{60000};
  static constexpr std::chrono::milliseconds kFirstDelay{30000};
  static constexpr std::chrono::milliseconds kRequestTimeout{15000};

  struct Beat {
    std::vector<std::uint8_t> frame;
    bool is_signed = false;
  };

  // `timers` (and its clock) drive the schedule and the request limit; `processor_time` reads
  // the launcher's processor time so far.
  GateHeartbeat(std::string gate_base, std::shared_ptr<tpm::ITpmChip> chip, TpmState state,
                LauncherLog& log, TimerService& timers, std::unique_ptr<GateHttp> http,
                std::function<std::chrono::milliseconds()> processor_time = &ProcessorTime);

  const std::string& NonceUrl() const noexcept { return nonce_url_; }

  void RunAsync(std::string_view account, std::span<const std::uint8_t, 16> nonce,
                HeartbeatChannel& channel, const CancelToken& token) override;

  // The 32 bytes of {"nonce": 64 lower-case hex digits}, or none.
  static std::optional<std::vector<std::uint8_t>> ParseNonce(std::span<const std::uint8_t> body);
  // The launcher process's processor time; zero when it cannot be read.
  static std::chrono::milliseconds ProcessorTime();

 private:
  std::optional<Beat> BeatAsync(int sequence, const std::string& account,
                                std::span<const std::uint8_t, 16> nonce, const CancelToken& token);
  std::optional<std::vector<std::uint8_t>> NonceAsync(const std::string& label,
                                                      const std::string& account,
                                                      const CancelToken& token);
  std::chrono::milliseconds Since(SteadyTime start) const;

  const std::string nonce_url_;
  std::shared_ptr<tpm::ITpmChip> chip_;
  TpmState state_;
  LauncherLog& log_;
  TimerService& timers_;
  std::unique_ptr<GateHttp> http_;
  std::function<std::chrono::milliseconds()> processor_time_;
};

}  // namespace kova::gate
