/*
 * Runs a game's heartbeat loop. RunAsync waits the first delay and then loops once per interval,
 * counting each beat as signed, echo or failed, until the token is cancelled. Each beat starts in
 * BeatAsync, which asks NonceAsync for a fresh gate nonce under its own request limit. If the chip
 * holds a key not marked stale in the shared TpmState, the beat quotes that nonce with the key;
 * otherwise it echoes the nonce with an all-zero key id and no quote. Any failure ends only its
 * own beat, with one log line under "heartbeat"; only a cancel of the caller's token ends the
 * loop, which then closes the channel and logs a summary.
 */
#include "gate/heartbeat.h"

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/crypto/crypto.h"
#include "base/errors.h"
#include "base/sleep.h"
#include "tpm/gate_protocol.h"
#include "tpm/quote_verifier.h"
#include "wire/pipe_protocol.h"
#include "wire/wire_layout.h"

namespace kova::gate {
namespace {

constexpr std::string_view kCategory = "heartbeat";

// Up to three decimals, without trailing zeros ("0.###").
std::string Percent(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string out(text);
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

}  // namespace

// A null `http` is replaced by a default GateHttp, so http_ is never null in the methods below.
GateHeartbeat::GateHeartbeat(std::string gate_base, std::shared_ptr<tpm::ITpmChip> chip,
                             TpmState state, LauncherLog& log, TimerService& timers,
                             std::unique_ptr<GateHttp> http,
                             std::function<std::chrono::milliseconds()> processor_time)
    : nonce_url_(GateUrl(gate_base, "/v1/heartbeat/nonce")),
      chip_(std::move(chip)),
      state_(std::move(state)),
      log_(log),
      timers_(timers),
      http_(http ? std::move(http) : std::make_unique<GateHttp>()),
      processor_time_(std::move(processor_time)) {}

// Elapsed milliseconds on the timers' clock, not the wall clock; a manual clock that is not
// advanced during a request gives "0 ms".
std::chrono::milliseconds GateHeartbeat::Since(SteadyTime start) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(timers_.GetClock().SteadyNow() -
                                                               start);
}

void GateHeartbeat::RunAsync(std::string_view account, std::span<const std::uint8_t, 16> nonce,
                             HeartbeatChannel& channel, const CancelToken& token) {
  // The gate receives the normalised account, for example "Player" becomes "player". A name the
  // gate refuses sends nothing, and the channel is still closed so that a reader waiting on it
  // ends.
  std::optional<std::string> normalised = tpm::GateProtocol::TryNormaliseAccount(account);
  if (!normalised) {
    log_.Write(kCategory, "the account name is not one the gate takes; none sent");
    channel.Close();
    return;
  }
  const SteadyTime run_start = timers_.GetClock().SteadyNow();
  const std::chrono::milliseconds cpu_start = processor_time_();
  // These counters are read only by the summary, so a beat aborted by a cancel is not counted.
  int beats = 0, signed_beats = 0, echo_beats = 0, failed_beats = 0;
  // Runs on both exit paths. It closes the channel before logging. The CPU share is cpu ms divided
  // by whole elapsed seconds times 1000, times 100; for example, 420 ms over 330 s gives 420 /
  // 3300 = 0.127 %. A run shorter than one second reports 0 %.
  auto finish = [&] {
    channel.Close();
    const std::int64_t cpu = (processor_time_() - cpu_start).count();
    const std::int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Since(run_start)).count();
    const double percent = seconds > 0 ? static_cast<double>(cpu) / (10.0 * seconds) : 0.0;
    log_.Write(kCategory, std::to_string(beats) + " beats (" + std::to_string(signed_beats) +
                              " signed, " + std::to_string(echo_beats) + " echo, " +
                              std::to_string(failed_beats) + " failed); launcher CPU " +
                              std::to_string(cpu) + " ms over " + std::to_string(seconds) + " s (" +
                              Percent(percent) + " %)");
  };
  try {
    Sleep(kFirstDelay, token, timers_);
    for (;;) {
      // Checked before each beat, so a cancel that lands while the loop is not sleeping still ends
      // the run before another nonce is asked for.
      token.ThrowIfCancelled();
      const SteadyTime beat_start = timers_.GetClock().SteadyNow();
      std::optional<Beat> beat = BeatAsync(beats + 1, *normalised, nonce, token);
      // This line is reached only when BeatAsync returns. BeatAsync rethrows only a cancel of the
      // caller's token, and that skips the count.
      ++beats;
      if (!beat) {
        ++failed_beats;
      } else {
        ++(beat->is_signed ? signed_beats : echo_beats);
        channel.Put(std::move(beat->frame));
      }
      // The schedule counts from the start of each beat; a beat of 60 s or more is followed at
      // once.
      const Duration wait = kInterval - (timers_.GetClock().SteadyNow() - beat_start);
      if (wait > Duration::zero()) Sleep(wait, token, timers_);
    }
  } catch (const OperationCancelled&) {
    finish();
    if (!token.IsCancelled()) throw;
  } catch (...) {
    finish();
    throw;
  }
}

// Each way out of this method, except a cancel of the caller's token, writes exactly one log line:
// signed, echo or skipped. A nullopt result means the beat failed.
std::optional<GateHeartbeat::Beat> GateHeartbeat::BeatAsync(
    int sequence, const std::string& account, std::span<const std::uint8_t, 16> launch_nonce,
    const CancelToken& token) {
  const std::string label = "beat " + std::to_string(sequence);
  try {
    const SteadyTime start = timers_.GetClock().SteadyNow();
    std::optional<std::vector<std::uint8_t>> nonce = NonceAsync(label, account, token);
    const std::int64_t gate_ms = Since(start).count();
    if (!nonce) return std::nullopt;
    // A beat is signed only when the chip reports our key, gives its public part, and that key's
    // id is not marked stale. A key marked stale while the game runs therefore turns the next
    // beats into echoes.
    tpm::ChipView view = chip_->Probe(token);
    if (view.State() == tpm::ChipState::kOurKey && view.AkPublic() &&
        !state_.IsStale(view.AkId())) {
      const tpm::Bytes data = tpm::GateProtocol::HeartbeatData(*nonce, account);
      const SteadyTime quote_start = timers_.GetClock().SteadyNow();
      tpm::QuoteResult quote = chip_->Quote(*view.AkPublic(), data, token);
      const std::int64_t quote_ms = Since(quote_start).count();
      // The quote is checked against the key's public part before it is sent. A quote that does
      // not verify fails the beat; it is never sent as an echo.
      if (auto problem =
              tpm::QuoteVerifier::Verify(*view.AkPublic(), quote.quote, quote.signature, data)) {
        log_.Write(kCategory,
                   label + " skipped: the TPM's quote does not verify (" + *problem + ")");
        return std::nullopt;
      }
      // The sizes are checked after verification, against the BEAT frame's limits for the quote
      // and the signature.
      if (quote.quote.empty() || quote.quote.size() > game::kBeatMaxQuote ||
          quote.signature.empty() || quote.signature.size() > game::kBeatMaxSignature) {
        log_.Write(kCategory, label + " skipped: a quote of " + std::to_string(quote.quote.size()) +
                                  " bytes and a signature of " +
                                  std::to_string(quote.signature.size()) + " do not fit a BEAT");
        return std::nullopt;
      }
      // The key id in the frame is the SHA-256 of the AK public bytes, the same 32 bytes the echo
      // fills with zeros.
      const std::vector<std::uint8_t> ak_id = Sha256Bytes(*view.AkPublic());
      Beat beat{game::PipeProtocol::EncodeBeat(launch_nonce, *nonce, ak_id, quote.quote,
                                               quote.signature, game::WireLayout::Current()),
                true};
      log_.Write(kCategory, label + " signed (gate " + std::to_string(gate_ms) + " ms, quote " +
                                std::to_string(quote_ms) + " ms)");
      return beat;
    }
    const std::array<std::uint8_t, 32> no_key{};
    Beat beat{game::PipeProtocol::EncodeBeat(launch_nonce, *nonce, no_key, {}, {},
                                             game::WireLayout::Current()),
              false};
    log_.Write(kCategory, label + " echo (gate " + std::to_string(gate_ms) + " ms, quote 0 ms)");
    return beat;
  } catch (const OperationCancelled& e) {
    // A cancel that did not come from the caller's token is logged as a skipped beat. An example
    // is the request limit, although NonceAsync usually handles that itself.
    if (token.IsCancelled()) throw;
    log_.Write(kCategory, label + " skipped: " + DescribeException(e));
  } catch (const std::exception& e) {
    log_.Write(kCategory, label + " skipped: " + DescribeException(e));
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> GateHeartbeat::NonceAsync(const std::string& label,
                                                                   const std::string& account,
                                                                   const CancelToken& token) {
  // Links to the caller's token and adds its own deadline, so one request waits at most
  // kRequestTimeout (15 s). The next beat is still timed from this beat's start.
  CancelSource limit(timers_, {token});
  limit.CancelAfter(kRequestTimeout);
  try {
    // The account goes through the JSON dumper, so quotes and backslashes in it are escaped inside
    // the body.
    const std::string body = "{\"account\":" + nlohmann::json(account).dump() + "}";
    GateAnswer answer = http_->Post(nonce_url_, body, limit.Token());
    if (answer.status != 200) {
      log_.Write(kCategory, label + " skipped: the gate's heartbeat nonce answered " +
                                StatusText(answer.status));
      return std::nullopt;
    }
    // An empty body means the answer went over GateHttp::kAnswerCap.
    if (!answer.body) {
      log_.Write(kCategory, label + " skipped: the gate's answer was longer than " +
                                std::to_string(GateHttp::kAnswerCap) + " bytes");
      return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> nonce = ParseNonce(answer.body->span());
    if (!nonce) {
      log_.Write(kCategory,
                 label + " skipped: the gate's heartbeat nonce was not 64 lower-case hex");
    }
    return nonce;
  } catch (const OperationCancelled& e) {
    if (token.IsCancelled()) throw;
    // Reason() separates this beat's own deadline from other cancels of the limit source. The
    // caller's token was already handled above.
    if (limit.Reason() == CancelReason::kDeadline) {
      log_.Write(kCategory, label + " skipped: the gate did not answer in " +
                                std::to_string(kRequestTimeout.count() / 1000) + " s");
    } else {
      log_.Write(kCategory,
                 label + " skipped: the gate could not be reached: " + DescribeException(e));
    }
  } catch (const std::exception& e) {
    log_.Write(kCategory,
               label + " skipped: the gate could not be reached: " + DescribeException(e));
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> GateHeartbeat::ParseNonce(
    std::span<const std::uint8_t> body) {
  // Parsing does not throw here (allow_exceptions is false). Bad JSON yields a discarded value,
  // which fails the object check below.
  auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto found = json.find("nonce");
  if (found == json.end() || !found->is_string()) return std::nullopt;
  const std::string& text = found->get_ref<const std::string&>();
  if (text.size() != 64) return std::nullopt;
  std::vector<std::uint8_t> nonce(32);
  for (std::size_t i = 0; i < 64; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // Each hex digit shifts the byte left by four bits. For example, "ab" gives 0x0a at i = 0 and
    // 0xab at i = 1, so 64 digits fill all 32 bytes in order. Upper-case digits are refused.
    nonce[i / 2] = static_cast<std::uint8_t>(nonce[i / 2] << 4 | digit);
  }
  return nonce;
}

}  // namespace kova::gate
