// The ticket must leave no copy behind in freed memory when the launcher asks how a login ended:
// every block freed while the question runs is searched for the ticket's text.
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

}  // namespace
}  // namespace kova::gate
