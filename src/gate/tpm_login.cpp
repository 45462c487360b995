/*
 * TpmLogin builds the attestation block sent with a gate ticket request. The chip must hold its
 * key and a public attestation key, and the key must not be marked stale. The account must
 * normalise, and the gate must hand out a 32-byte nonce. The chip then quotes data binding nonce,
 * account and build, and the quote is checked locally before it is returned. Each failure writes a
 * "gate ticket" line and gives nothing; only a cancel of the caller's own token propagates.
 * Refused turns the gate's refusal reasons into changes to the stored TpmState, so that a later
 * Play registers the PC again.
 */
#include "gate/tpm_login.h"

#include <nlohmann/json.hpp>

#include "base/crypto/base64.h"
#include "base/errors.h"
#include "tpm/gate_protocol.h"
#include "tpm/quote_verifier.h"

namespace kova::gate {
namespace {

constexpr std::string_view kTicket = "gate ticket";
constexpr std::string_view kTpm = "tpm";
// Compared with TpmState::HeldCode() in Refused. Only this held code lets an attestation-required
// refusal clear the state.
constexpr int kHeldAttestsNothing = 9;

}  // namespace

TpmLogin::TpmLogin(std::shared_ptr<tpm::ITpmChip> chip, TpmState state, LauncherLog& log,
                   UtcClock clock)
    : chip_(std::move(chip)), state_(std::move(state)), log_(log), clock_(std::move(clock)) {}

// The state lives under the per-user folder, and stale marks are stamped with the real clock's UTC
// time.
std::shared_ptr<TpmLogin> TpmLogin::ForThisPc(std::shared_ptr<tpm::ITpmChip> chip, LauncherLog& log,
                                              const std::filesystem::path& per_user_folder) {
  return std::make_shared<TpmLogin>(std::move(chip), TpmState::ForThisUser(per_user_folder), log,
                                    [] { return RealClock::Instance().UtcNow(); });
}

std::optional<tpm::AttestBlock> TpmLogin::Attest(GateHttp& http, std::string_view gate_base,
                                                 std::string_view account, std::uint32_t build,
                                                 const CancelToken& token) {
  // Probes the chip with the caller's token, so a cancel can end the probe before any gate
  // request.
  tpm::ChipView view = chip_->Probe(token);
  return AttestAsync(http, gate_base, account, build, view, token);
}

std::optional<tpm::AttestBlock> TpmLogin::AttestAsync(GateHttp& http, std::string_view gate_base,
                                                      std::string_view account, std::uint32_t build,
                                                      const tpm::ChipView& view,
                                                      const CancelToken& token) {
  if (view.State() != tpm::ChipState::kOurKey || !view.AkPublic()) return std::nullopt;
  const std::string ak_id = view.AkId();
  // A key the gate has disowned is not quoted, and no nonce is fetched, until registration clears
  // the mark.
  if (state_.IsStale(ak_id)) {
    log_.Write(kTicket,
               "the gate does not know this PC's key; no attestation until it is registered "
               "again");
    return std::nullopt;
  }
  // Normalising before the nonce request means a name that cannot be quoted costs no round trip to
  // the gate.
  std::optional<std::string> normalised = tpm::GateProtocol::TryNormaliseAccount(account);
  if (!normalised) {
    log_.Write(kTicket, "the account name cannot be quoted over; no attestation");
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> nonce = NonceAsync(http, gate_base, token);
  if (!nonce) return std::nullopt;
  // The quoted data binds the nonce, the normalised account and the build, so a quote made for one
  // request cannot serve another.
  const tpm::Bytes data = tpm::GateProtocol::QuoteData(*nonce, *normalised, build);
  try {
    tpm::QuoteResult quote = chip_->Quote(*view.AkPublic(), data, token);
    // A quote that fails local verification is never sent to the gate.
    if (auto problem =
            tpm::QuoteVerifier::Verify(*view.AkPublic(), quote.quote, quote.signature, data)) {
      log_.Write(kTicket, "the TPM's quote does not verify (" + *problem + "); no attestation");
      return std::nullopt;
    }
    return tpm::AttestBlock{ak_id, std::move(*nonce), std::move(quote.quote),
                            std::move(quote.signature)};
  } catch (const OperationCancelled& e) {
    // A cancel that did not come from the caller's token is treated like any other quote failure.
    if (token.IsCancelled()) throw;
    log_.Write(kTicket, "the TPM could not quote: " + DescribeException(e) + "; no attestation");
  } catch (const std::exception& e) {
    log_.Write(kTicket, "the TPM could not quote: " + DescribeException(e) + "; no attestation");
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> TpmLogin::NonceAsync(GateHttp& http,
                                                              std::string_view gate_base,
                                                              const CancelToken& token) {
  try {
    // The nonce request is a POST with no body.
    GateAnswer answer = http.Post(GateUrl(gate_base, "/v1/ticket/nonce"), std::nullopt, token);
    // A 404 means the gate has no nonce route, so it is logged apart from other statuses.
    if (answer.status == 404) {
      log_.Write(kTicket, "the gate attests nothing (no nonce route); no attestation");
      return std::nullopt;
    }
    if (answer.status != 200) {
      log_.Write(kTicket,
                 "the gate's nonce answered " + StatusText(answer.status) + "; no attestation");
      return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> nonce;
    // A reply with no body leaves the nonce empty, which gets the same log line as a malformed
    // one.
    if (answer.body) nonce = ParseNonce(answer.body->span());
    if (!nonce) log_.Write(kTicket, "the gate's nonce was not 32 bytes; no attestation");
    return nonce;
  } catch (const OperationCancelled& e) {
    if (token.IsCancelled()) throw;
    log_.Write(kTicket, "the gate's nonce could not be fetched: " + DescribeException(e) +
                            "; no attestation");
  } catch (const std::exception& e) {
    log_.Write(kTicket, "the gate's nonce could not be fetched: " + DescribeException(e) +
                            "; no attestation");
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> TpmLogin::ParseNonce(std::span<const std::uint8_t> body) {
  // Parsing with exceptions off turns malformed JSON into a discarded value, which fails
  // is_object.
  auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto found = json.find("nonce");
  if (found == json.end() || !found->is_string()) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes =
      DecodeCanonicalBase64(found->get_ref<const std::string&>());
  if (!bytes || bytes->size() != 32) return std::nullopt;
  return bytes;
}

// Every other reason, and an unknown-ak with no key id, leaves the state as it is. An unknown-ak
// for a sent key marks that key stale at the current time, which AttestAsync checks later.
void TpmLogin::Refused(std::string_view reason, std::string_view ak_id) {
  if (reason == "unknown-ak" && !ak_id.empty()) {
    state_.MarkStale(ak_id, clock_());
    log_.Write(kTpm, "the gate does not know this PC's key; the next Play registers it again");
  } else if (reason == "attestation-required" && ak_id.empty() &&
             state_.HeldCode() == kHeldAttestsNothing) {
    state_.Clear();
    log_.Write(kTpm, "the gate now requires attestation; the next Play registers this PC");
  }
}

}  // namespace kova::gate
