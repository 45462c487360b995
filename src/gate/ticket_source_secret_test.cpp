// The ticket must leave no copy behind in freed memory, libcurl's and the TLS library's included,
// when the launcher gets it from the gate and when it asks how a login ended. Every block freed
// meanwhile is searched for the ticket's text (every free the build can see: with the address
// sanitizer, the C library's too), until after the gate client's pooled connections are closed,
// which is when libcurl and the TLS library free their buffers.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gate/gate_http.h"
#include "gate/ticket_source.h"
#include "testkit/base/freed_memory_scan.h"
#include "testkit/game/log_capture.h"
#include "testkit/tpm/fake_gate.h"
#ifndef _WIN32
#include "testkit/net/nginx_server.h"
#include "testkit/updater/test_folder.h"
#endif

namespace kova::gate {
namespace {

constexpr std::array<std::uint8_t, 20> kTicket = {0x91, 0x3E, 0xA7, 0x0C, 0x5B, 0xF2, 0x68,
                                                  0x1D, 0xC4, 0x79, 0x2A, 0xE0, 0x33, 0x8F,
                                                  0x56, 0xB1, 0x07, 0xDA, 0x4C, 0x9E};
constexpr std::string_view kTicketText = "913ea70c";
const std::string kTicketAnswer = R"({"ticket":"913ea70c","expires_in":60})";

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string hex;
  for (std::uint8_t b : bytes) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  return hex;
}

// Runs `flow` on a ticket source with a gate client of its own, then destroys both, which closes
// the client's connections; the freed blocks that held one of `needles` meanwhile.
int FreedCopiesWhile(std::vector<std::string> needles, const std::string& gate_base,
                     const std::string& ca_file, const std::function<void(HttpTicketSource&)>& flow,
                     LauncherLog* log = nullptr) {
  testkit::LogCapture capture;
  TimerService timers;
  testkit::FreedMemoryScan scan(std::move(needles), /*every_free=*/true);
  scan.Start();
  {
    HttpTicketSource source(gate_base, 2, log != nullptr ? *log : capture.Log(), timers,
                            std::make_shared<GateHttp>(GateHttp::Options{ca_file}));
    flow(source);
  }
  return scan.Stop();
}

// A probe, when asked for, then a fetch (which takes the probe's ticket): the ticket as hex.
std::string GetTicket(HttpTicketSource& source, bool probe) {
  if (probe) {
    EXPECT_EQ(source.ProbeAsync("acct", CancelToken::None()).first, TicketProbe::Accepted);
  }
  return Hex(source.FetchAsync("acct", CancelToken::None()).span());
}

TEST(TicketSourceSecretTest, TheOutcomeQuestionKeepsNoCopyOfTheTicket) {
  testkit::FakeGate gate("");
  std::optional<LoginOutcome> outcome;
  EXPECT_EQ(FreedCopiesWhile({Hex(kTicket)}, gate.BaseUrl(), gate.CaFile(),
                             [&](HttpTicketSource& source) {
                               outcome =
                                   source.AskOutcomeAsync("acct", kTicket, CancelToken::None());
                             }),
            0);
  EXPECT_EQ(outcome, LoginOutcome::Invalid);  // the gate did not issue this ticket
  ASSERT_EQ(gate.RequestsTo("/v1/ticket/outcome"), 1u);
}

// The gate's answer in one piece or in small chunks, with the ticket before or after its life,
// taken at the start (a probe) or at the login.
TEST(TicketSourceSecretTest, GettingATicketKeepsNoCopyOfIt) {
  struct Case {
    const char* name;
    std::string body;
    std::size_t slice;
    bool probe;
  };
  const std::string life_first = R"({"expires_in":60, "ticket" : "913ea70c"})";
  const Case cases[] = {{"login", kTicketAnswer, 0, false},
                        {"login, chunked", kTicketAnswer, 3, false},
                        {"login, life first", life_first, 0, false},
                        {"probe", kTicketAnswer, 0, true},
                        {"probe, chunked, life first", life_first, 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FakeGate gate("");
    testkit::ScriptedRoute answer{.status = 200, .body = c.body};
    if (c.slice != 0) {
      answer.length = testkit::ScriptedRoute::Length::kChunked;
      answer.slice = c.slice;
    }
    gate.Script("/v1/ticket", answer);
    std::string got;
    EXPECT_EQ(FreedCopiesWhile({std::string(kTicketText)}, gate.BaseUrl(), gate.CaFile(),
                               [&](HttpTicketSource& source) { got = GetTicket(source, c.probe); }),
              0);
    EXPECT_EQ(got, kTicketText);
    EXPECT_EQ(gate.RequestsTo("/v1/ticket"), 1u);
  }
}

// The gate's requests speak HTTP/1.1 even to a gate that offers HTTP/2, whose framing library
// would hold the answer in buffers it frees unwiped.
TEST(TicketSourceSecretTest, AGateThatOffersHttp2KeepsNoCopyOfTheTicket) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows build's libcurl speaks no HTTP/2, and the test's HTTP/2 server "
                  "(nginx) runs on POSIX only";
#else
  if (auto why = testkit::NginxServer::Unavailable()) GTEST_SKIP() << *why;
  updater::TestFolder root;
  testkit::NginxServer gate(
      root.path(),
      {.http2 = true, .answers = {{"/v1/ticket", kTicketAnswer}}, .log_requests = true});
  for (bool probe : {false, true}) {
    SCOPED_TRACE(probe ? "probe" : "login");
    std::string got;
    EXPECT_EQ(FreedCopiesWhile({std::string(kTicketText)}, gate.BaseUrl(), gate.CaFile(),
                               [&](HttpTicketSource& source) { got = GetTicket(source, probe); }),
              0);
    EXPECT_EQ(got, kTicketText);
  }
  gate.Stop();
  EXPECT_EQ(gate.Logged(), std::vector<std::string>(2, "POST /v1/ticket HTTP/1.1"));
#endif
}

}  // namespace
}  // namespace kova::gate
