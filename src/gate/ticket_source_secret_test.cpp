// The ticket must leave no copy behind in freed memory, libcurl's included, when the launcher
// gets it from the gate and when it asks how a login ended: every block freed meanwhile is
// searched for the ticket's text.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "gate/gate_http.h"
#include "gate/ticket_source.h"
#include "testkit/base/freed_memory_scan.h"
#include "testkit/game/log_capture.h"
#include "testkit/tpm/fake_gate.h"

namespace kova::gate {
namespace {

constexpr std::array<std::uint8_t, 20> kTicket = {0x91, 0x3E, 0xA7, 0x0C, 0x5B, 0xF2, 0x68,
                                                  0x1D, 0xC4, 0x79, 0x2A, 0xE0, 0x33, 0x8F,
                                                  0x56, 0xB1, 0x07, 0xDA, 0x4C, 0x9E};

TEST(TicketSourceSecretTest, TheOutcomeQuestionKeepsNoCopyOfTheTicket) {
  testkit::FakeGate gate("");
  testkit::LogCapture capture;
  TimerService timers;
  HttpTicketSource source(gate.BaseUrl(), 2, capture.Log(), timers,
                          std::make_shared<GateHttp>(GateHttp::Options{gate.CaFile()}));
  std::string hex;
  for (std::uint8_t b : kTicket) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  std::optional<LoginOutcome> outcome;
  {
    testkit::FreedMemoryScan scan({hex});
    scan.Start();
    outcome = source.AskOutcomeAsync("acct", kTicket, CancelToken::None());
    EXPECT_EQ(scan.Stop(), 0);
  }
  EXPECT_EQ(outcome, LoginOutcome::Invalid);  // the gate did not issue this ticket
  ASSERT_EQ(gate.RequestsTo("/v1/ticket/outcome"), 1u);
}

// The gate's answer in one piece or in small chunks, with the ticket before or after its life,
// taken at the start (a probe) or at the login.
TEST(TicketSourceSecretTest, GettingATicketKeepsNoCopyOfIt) {
#ifdef _WIN32
  GTEST_SKIP() << "libcurl's Windows TLS backend (Schannel) decrypts each answer into buffers of "
                  "its own, taken from libcurl's allocator and freed unwiped; the scan finds the "
                  "ticket there, out of the launcher's reach";
#endif
  constexpr std::string_view kTicketText = "913ea70c";
  struct Case {
    const char* name;
    std::string body;
    std::size_t slice;
    bool probe;
  };
  const std::string ticket_first = R"({"ticket":"913ea70c","expires_in":60})";
  const std::string life_first = R"({"expires_in":60, "ticket" : "913ea70c"})";
  const Case cases[] = {{"login", ticket_first, 0, false},
                        {"login, chunked", ticket_first, 3, false},
                        {"login, life first", life_first, 0, false},
                        {"probe", ticket_first, 0, true},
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
    testkit::LogCapture capture;
    TimerService timers;
    HttpTicketSource source(gate.BaseUrl(), 2, capture.Log(), timers,
                            std::make_shared<GateHttp>(GateHttp::Options{gate.CaFile()}));
    std::string got;
    {
      testkit::FreedMemoryScan scan({std::string(kTicketText)});
      scan.Start();
      if (c.probe) {
        EXPECT_EQ(source.ProbeAsync("acct", CancelToken::None()).first, TicketProbe::Accepted);
      }
      SecretBytes ticket = source.FetchAsync("acct", CancelToken::None());
      for (std::uint8_t b : ticket.span()) {
        got += "0123456789abcdef"[b >> 4];
        got += "0123456789abcdef"[b & 15];
      }
      ticket.Wipe();
      EXPECT_EQ(scan.Stop(), 0);
    }
    EXPECT_EQ(got, kTicketText);
    EXPECT_EQ(gate.RequestsTo("/v1/ticket"), 1u);
  }
}

}  // namespace
}  // namespace kova::gate
