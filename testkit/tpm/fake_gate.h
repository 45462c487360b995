// The gate's device registration for tests: an HTTPS JSON service on 127.0.0.1 (addressed as
// localhost, with its own test CA) that serves "/v1/device/register" and "/v1/device/activate"
// and makes the gate's checks itself: the EK certificate's issuer and key, the AK's
// properties, the credential made for the AK's name and the secret that comes back. Refusals
// and broken answers can be scripted per route.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testkit/net/scripted_server.h"

namespace kova::testkit {

class FakeGate {
 public:
  // `issuer_pem`: the certificate that must have signed the EK certificate.
  explicit FakeGate(std::string issuer_pem);

  // "https://localhost:<port>/".
  std::string BaseUrl() const { return server_.BaseUrl(); }
  std::string CaFile() const { return server_.CaFile(); }

  // Answers the route with this instead of the gate's own answer.
  void Script(const std::string& route, ScriptedRoute answer);
  // A 403 refusal with the gate's error body and this reason.
  static ScriptedRoute Refusal(int status, const std::string& reason);

  // AK ids (lower-case hex SHA-256 of TPMT_PUBLIC) whose activation succeeded, in order.
  std::vector<std::string> Registered() const;
  std::size_t Requests() const { return server_.Requests().size(); }

 private:
  ScriptedRoute Register(const RecordedRequest& request);
  ScriptedRoute Activate(const RecordedRequest& request);

  std::string issuer_pem_;
  mutable std::mutex mu_;
  std::map<std::string, ScriptedRoute> scripted_;
  struct Pending {
    std::vector<std::uint8_t> secret;
    std::string ak_id;
  };
  std::map<std::string, Pending> pending_;
  std::vector<std::string> registered_;
  int next_id_ = 0;
  ScriptedServer server_;
};

}  // namespace kova::testkit
