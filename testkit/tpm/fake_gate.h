// The gate for tests: an HTTPS JSON service on 127.0.0.1 (addressed as localhost, with its own
// test CA). It serves the device registration ("/v1/device/register", "/v1/device/activate")
// and makes the gate's checks itself: the EK certificate's issuer and key, the AK's properties,
// the credential made for the AK's name and the secret that comes back. It serves the login
// routes too: nonces ("/v1/ticket/nonce", "/v1/heartbeat/nonce"), tickets ("/v1/ticket", whose
// attest block it checks with its own quote check, not the launcher's) and login outcomes
// ("/v1/ticket/outcome"). Refusals, stalls and broken answers can be scripted per route.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testkit/net/scripted_server.h"
#include "testkit/tpm/make_credential.h"

namespace kova::testkit {

class FakeGate {
 public:
  // `issuer_pem`: the certificate that must have signed the EK certificate.
  // Listens on a free port, or on `port` when it is not 0.
  explicit FakeGate(std::string issuer_pem, std::uint16_t port = 0);

  // "https://localhost:<port>/".
  std::string BaseUrl() const { return server_.BaseUrl(); }
  std::string CaFile() const { return server_.CaFile(); }

  // Answers the route with this instead of the gate's own answer.
  void Script(const std::string& route, ScriptedRoute answer);
  // A 403 refusal with the gate's error body and this reason.
  static ScriptedRoute Refusal(int status, const std::string& reason);

  // Back to the gate's own answers on the route.
  void Unscript(const std::string& route);

  // AK ids (lower-case hex SHA-256 of TPMT_PUBLIC) whose activation succeeded, in order.
  std::vector<std::string> Registered() const;
  // Knows this AK as registered without a registration.
  void Know(const Bytes& ak_public);
  std::size_t Requests() const { return server_.Requests().size(); }
  std::vector<RecordedRequest> RecordedRequests() const { return server_.Requests(); }
  // How many requests went to `target`.
  std::size_t RequestsTo(const std::string& target) const;

  // Ticket policy: refuse unattested requests with "attestation-required"; the life given with
  // each ticket (none: "expires_in" is left out).
  void RequireAttestation(bool require) { require_attestation_ = require; }
  void SetTicketLife(std::optional<int> seconds);
  // The state word the outcome route gives for a ticket it issued ("pending" at first).
  void SetOutcome(const std::string& state);

  struct TicketAsk {
    std::string account;
    std::uint32_t build = 0;
    bool attested = false;
    std::string refusal;  // the 403 reason, empty when a ticket was given
    std::string ticket;   // the ticket given, as hex
  };
  std::vector<TicketAsk> TicketAsks() const;
  // Heartbeat nonces given out, as hex, in order.
  std::vector<std::string> HeartbeatNonces() const;

  // The gate's own checks of a quote: an RSASSA-SHA256 signature by the AK over the TPMS_ATTEST,
  // made by a TPM, of a quote, carrying `extra_data`. Nothing when good, else the problem.
  static std::optional<std::string> CheckQuote(const Bytes& ak_public, const Bytes& quote,
                                               const Bytes& signature, const Bytes& extra_data);
  // The qualifying data of ticket and heartbeat quotes, computed here from the gate's rules.
  static Bytes TicketData(const Bytes& nonce, const std::string& account, std::uint32_t build);
  static Bytes HeartbeatData(const Bytes& nonce, const std::string& account);

 private:
  ScriptedRoute Register(const RecordedRequest& request);
  ScriptedRoute Activate(const RecordedRequest& request);
  ScriptedRoute Nonce(const RecordedRequest& request);
  ScriptedRoute Ticket(const RecordedRequest& request);
  ScriptedRoute Outcome(const RecordedRequest& request);
  ScriptedRoute HeartbeatNonce(const RecordedRequest& request);
  std::optional<ScriptedRoute> Scripted(const std::string& target);

  std::string issuer_pem_;
  mutable std::mutex mu_;
  std::map<std::string, ScriptedRoute> scripted_;
  struct Pending {
    std::vector<std::uint8_t> secret;
    std::string ak_id;
    Bytes ak_public;
  };
  std::map<std::string, Pending> pending_;
  std::vector<std::string> registered_;
  std::map<std::string, Bytes> known_aks_;  // AK id -> TPMT_PUBLIC
  std::vector<Bytes> open_nonces_;
  std::map<std::string, std::string> tickets_;  // hex -> account
  std::vector<TicketAsk> asks_;
  std::vector<std::string> heartbeat_nonces_;
  std::atomic<bool> require_attestation_{false};
  std::optional<int> ticket_life_ = 60;
  std::string outcome_ = "pending";
  int next_id_ = 0;
  ScriptedServer server_;
};

}  // namespace kova::testkit
