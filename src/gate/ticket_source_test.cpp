/*
 * Exercises HttpTicketSource against a scripted fake gate. A probe before the start can hold a
 * ticket for the next fetch, and fetch answers become a ticket or a GateRefusedException with a
 * log line. Outcome answers become an outcome or nothing. Each source gets its own GateHttp, but
 * the fixture's gate, log and manual clock are shared by every source a test makes. Ticket ages
 * and the probe's time-out move only when a test advances clock_. Lines() reads the "gate ticket"
 * log entries, and ExpectNoTicketInLog checks the raw log file for every ticket the gate handed
 * out.
 */
#include "gate/ticket_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testkit/game/log_capture.h"
#include "testkit/tpm/fake_gate.h"

namespace kova::gate {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testkit::FakeGate;
using testkit::ScriptedRoute;

// A scripted JSON reply with the given status. An empty body gives an empty reply, which the 404
// and 503 cases use.
ScriptedRoute Answer(int status, std::string body) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body};
}

// A JSON object padded with blanks to exactly `size` bytes.
std::string Padded(std::string json, std::size_t size) {
  // Inserts the blanks just before the last character, so `json` must end in its closing brace and
  // `size` must be at least json.size(). For example, {"state":"in"} is 14 bytes, so padding it to
  // 4097 inserts 4083 blanks.
  json.insert(json.size() - 1, size - json.size(), ' ');
  return json;
}

class TicketSourceTest : public ::testing::Test {
 protected:
  // The extra '/' after the base URL lets the first test check that the source builds its URLs
  // without a doubled slash. The 2 is the build number the gate sees in each ticket request.
  HttpTicketSource MakeSource(std::chrono::milliseconds timeout = GateHttp::kTimeout) {
    auto http = std::make_shared<GateHttp>(GateHttp::Options{gate_.CaFile(), timeout});
    return HttpTicketSource(gate_.BaseUrl() + "/", 2, capture_.Log(), timers_, http);
  }
  // Only the "gate ticket" channel; outcome lines go to "login result" and are read from capture_
  // directly.
  std::vector<std::string> Lines() { return capture_.Texts("gate ticket"); }
  std::string WholeLog() {
    // Binary and whole-file, so the ticket search sees every byte written, not only the parsed
    // entries.
    std::ifstream in(capture_.Log().Path(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  void ExpectNoTicketInLog() {
    std::string log = WholeLog();
    // Asks with an empty ticket are skipped, because HasSubstr("") would match any log.
    for (const auto& ask : gate_.TicketAsks()) {
      if (!ask.ticket.empty()) {
        EXPECT_THAT(log, Not(HasSubstr(ask.ticket)));
      }
    }
  }

  FakeGate gate_{""};
  testkit::LogCapture capture_;
  // clock_ must be declared before timers_, which is built from it during member initialisation.
  ManualClock clock_;
  TimerService timers_{clock_};
};

TEST_F(TicketSourceTest, ProbeHoldsTheTicketForTheFetchAndTheOutcomeIsAsked) {
  HttpTicketSource source = MakeSource();
  // The expected URL is the gate's base with its last character dropped plus "/v1/ticket", so the
  // '/' that MakeSource adds must not show up doubled.
  EXPECT_EQ(source.TicketUrl(),
            gate_.BaseUrl().substr(0, gate_.BaseUrl().size() - 1) + "/v1/ticket");
  EXPECT_THAT(source.OutcomeUrl(), ::testing::EndsWith("/v1/ticket/outcome"));
  EXPECT_THAT(source.OutcomeUrl(), Not(HasSubstr("//v1")));

  auto [probe, refusal] = source.ProbeAsync("Player", CancelToken::None());
  EXPECT_EQ(probe, TicketProbe::Accepted);
  // The probe's ticket lives 60s. After 20s on the manual clock the fetch reuses it, and
  // LastTicketLife reports the 40s that remain.
  clock_.Advance(std::chrono::seconds(20));
  SecretBytes ticket = source.FetchAsync("Player", CancelToken::None());
  ASSERT_EQ(ticket.size(), 4u);
  EXPECT_EQ(gate_.RequestsTo("/v1/ticket"), 1u);  // the held ticket was used
  EXPECT_EQ(source.LastTicketLife(), std::chrono::seconds(40));
  ASSERT_EQ(gate_.TicketAsks().size(), 1u);
  EXPECT_EQ(gate_.TicketAsks()[0].account, "Player");
  EXPECT_EQ(gate_.TicketAsks()[0].build, 2u);
  EXPECT_FALSE(gate_.TicketAsks()[0].attested);
  // The request body carries only the account and the build number given to the source.
  EXPECT_EQ(gate_.RecordedRequests()[0].body, "{\"account\":\"Player\",\"build\":2}");

  // Held tickets go out once: the next fetch asks the gate.
  SecretBytes second = source.FetchAsync("Player", CancelToken::None());
  EXPECT_EQ(gate_.RequestsTo("/v1/ticket"), 2u);

  gate_.SetOutcome("in");
  // The fake gate ties an outcome to the ticket's account, so the same ticket asked for "Other" is
  // Invalid.
  EXPECT_EQ(source.AskOutcomeAsync("Player", ticket.span(), CancelToken::None()), LoginOutcome::In);
  EXPECT_EQ(source.AskOutcomeAsync("Other", ticket.span(), CancelToken::None()),
            LoginOutcome::Invalid);
  // The 60s and 40s in these lines are the life the gate gave and what remained at the fetch.
  EXPECT_THAT(Lines(), ElementsAre("before the start: the gate gave a ticket; it is kept for the "
                                   "login (it lives 60s)",
                                   "the ticket asked before the start is used (40s left)"));
  ExpectNoTicketInLog();
}

// A held ticket needs at least 15s of its 60s life left. After 45000 ms exactly 15s remain and it
// is used. After 45001 ms 14.999s remain, which the log shows as 14s, and the gate is asked again.
// The account must match exactly: "player" does not match "Player".
TEST_F(TicketSourceTest, AHeldTicketIsUsedOnlyForItsAccountWithFifteenSecondsLeft) {
  struct Case {
    std::chrono::milliseconds wait;
    std::string fetch_account;
    bool used;
    std::string line;
  } cases[] = {
      {std::chrono::milliseconds(45000), "Player", true,
       "the ticket asked before the start is used (15s left)"},
      {std::chrono::milliseconds(45001), "Player", false,
       "the ticket asked before the start is too old to use (14s left, under 15s); the gate is "
       "asked for another"},
      {std::chrono::milliseconds(0), "player", false,
       "the ticket asked before the start was for another account, so it is not used; the gate "
       "is asked for one"},
  };
  for (const Case& c : cases) {
    // Each case makes a fresh source, but gate_ and clock_ carry over. The request count is
    // therefore taken after the probe, and only the fetch's own request is compared.
    HttpTicketSource source = MakeSource();
    ASSERT_EQ(source.ProbeAsync("Player", CancelToken::None()).first, TicketProbe::Accepted);
    std::size_t asked = gate_.RequestsTo("/v1/ticket");
    clock_.Advance(c.wait);
    source.FetchAsync(c.fetch_account, CancelToken::None());
    EXPECT_EQ(gate_.RequestsTo("/v1/ticket"), asked + (c.used ? 0 : 1)) << c.line;
    EXPECT_EQ(Lines().back(), c.line);
  }
  ExpectNoTicketInLog();
}

TEST_F(TicketSourceTest, ProbeAnswersBecomeRefusals) {
  // 4097 bytes is one over the 4096-byte limit on the gate's answer.
  const std::string kTooLong = Padded(R"({"ticket":"0a0b0c0d","expires_in":60})", 4097);
  struct Case {
    ScriptedRoute answer;
    TicketProbe probe;
    TicketRefusal refusal;
    std::string line;
  } cases[] = {
      {FakeGate::Refusal(403, "bad-nonce"), TicketProbe::Refused, TicketRefusal::AttestFailed,
       "before the start: the gate answered 403 Forbidden bad-nonce; the start is refused"},
      {FakeGate::Refusal(403, "why-not"), TicketProbe::Refused, TicketRefusal::AttestFailed,
       "before the start: the gate answered 403 Forbidden; the start is refused"},
      {FakeGate::Refusal(403, "unknown-ak"), TicketProbe::Refused, TicketRefusal::AttestFailed,
       "before the start: the gate answered 403 Forbidden unknown-ak; the start is refused"},
      {FakeGate::Refusal(403, "device-banned"), TicketProbe::Refused, TicketRefusal::DeviceBanned,
       "before the start: the gate answered 403 Forbidden device-banned; the start is refused"},
      {FakeGate::Refusal(403, "too-many-accounts"), TicketProbe::Refused,
       TicketRefusal::TooManyAccounts,
       "before the start: the gate answered 403 Forbidden too-many-accounts; the start is "
       "refused"},
      {Answer(426, "{}"), TicketProbe::Refused, TicketRefusal::BuildTooOld,
       "before the start: the gate answered 426 UpgradeRequired; the start is refused"},
      {Answer(429, "{}"), TicketProbe::Refused, TicketRefusal::RateLimited,
       "before the start: the gate answered 429 TooManyRequests; the start is refused"},
      {Answer(404, ""), TicketProbe::Refused, TicketRefusal::BadAnswer,
       "before the start: the gate answered 404 NotFound; the start is refused"},
      {Answer(503, ""), TicketProbe::Refused, TicketRefusal::Unavailable,
       "before the start: the gate answered 503 ServiceUnavailable; the start is refused"},
      {Answer(599, ""), TicketProbe::Refused, TicketRefusal::Unavailable,
       "before the start: the gate answered 599 599; the start is refused"},
      {Answer(200, R"({"ticket":"0a0b0c0d"})"), TicketProbe::Refused, TicketRefusal::BadAnswer,
       "before the start: the gate's answer holds no ticket; the start is refused"},
      {Answer(200, R"({"ticket":"0a0b0c0d","expires_in":0})"), TicketProbe::Refused,
       TicketRefusal::BadAnswer,
       "before the start: the gate's answer holds no ticket; the start is refused"},
      {Answer(200, R"({"ticket":"00000000","expires_in":60})"), TicketProbe::Refused,
       TicketRefusal::BadAnswer,
       "before the start: the gate's answer holds no ticket; the start is refused"},
      {Answer(200, R"({"ticket":"0a0b0c0d","expires_in":60,})"), TicketProbe::Refused,
       TicketRefusal::BadAnswer,
       "before the start: the gate's answer holds no ticket; the start is refused"},
      {Answer(200, kTooLong), TicketProbe::Refused, TicketRefusal::BadAnswer,
       "before the start: the gate's answer holds no ticket; the start is refused"},
  };
  // One source serves every case, so each case also checks that a refused probe leaves nothing
  // held for the next.
  HttpTicketSource source = MakeSource();
  for (const Case& c : cases) {
    gate_.Script("/v1/ticket", c.answer);
    auto [probe, refusal] = source.ProbeAsync("Player", CancelToken::None());
    EXPECT_EQ(probe, c.probe) << c.line;
    EXPECT_EQ(refusal, c.refusal) << c.line;
    EXPECT_EQ(Lines().back(), c.line);
    // Nothing is held after a refused probe.
    gate_.Unscript("/v1/ticket");
    source.FetchAsync("Player", CancelToken::None());
    // A fetch after a refused probe must not log that it used the probe's ticket. find returning
    // anything but 0 means the line does not start with that phrase.
    EXPECT_NE(Lines().back().find("the ticket asked before the start"), 0u) << c.line;
  }
}

// A fetch accepts what a probe refuses: a ticket with no expires_in gives a life of 0, and
// mixed-case hex is read. An answer of exactly 4096 bytes passes and 4097 does not. Tickets of 7
// or 9 hex digits are "not a ticket", while a non-hex digit is "not hex". An all-zero ticket is
// "empty".
TEST_F(TicketSourceTest, FetchAnswersGiveATicketOrEndTheGame) {
  const std::string kExact = Padded(R"({"ticket":"0a0b0c0d","expires_in":30})", 4096);
  const std::string kTooLong = Padded(R"({"ticket":"0a0b0c0d","expires_in":30})", 4097);
  struct Case {
    ScriptedRoute answer;
    std::optional<std::vector<std::uint8_t>> ticket;  // none: refused
    std::optional<TicketRefusal> refusal;
    std::chrono::milliseconds life;
    std::string line;  // the last line, when the case writes one
  } cases[] = {
      {Answer(200, R"({"ticket":"AbCd0123"})"),
       std::vector<std::uint8_t>{0xAB, 0xCD, 0x01, 0x23},
       {},
       std::chrono::milliseconds(0),
       ""},
      {Answer(200, kExact),
       std::vector<std::uint8_t>{0x0A, 0x0B, 0x0C, 0x0D},
       {},
       std::chrono::seconds(30),
       ""},
      {Answer(200, kTooLong),
       {},
       TicketRefusal::BadAnswer,
       {},
       "the gate's answer was longer than 4096 bytes; the game is ended"},
      {Answer(200, R"({"ticket":"00000000","expires_in":30})"),
       {},
       TicketRefusal::BadAnswer,
       {},
       "the gate's ticket was empty; the game is ended"},
      {Answer(200, R"({"ticket":"0a0b0c0"})"),
       {},
       TicketRefusal::BadAnswer,
       {},
       "the gate's answer was not a ticket; the game is ended"},
      {Answer(200, R"({"ticket":"0a0b0c0d0"})"),
       {},
       TicketRefusal::BadAnswer,
       {},
       "the gate's answer was not a ticket; the game is ended"},
      {Answer(200, R"({"ticket":"0a0b0c0g"})"),
       {},
       TicketRefusal::BadAnswer,
       {},
       "the gate's ticket was not hex; the game is ended"},
      {Answer(200, "not json"),
       {},
       TicketRefusal::BadAnswer,
       {},
       "the gate's answer was not a ticket; the game is ended"},
      {FakeGate::Refusal(403, "unknown-ak"),
       {},
       TicketRefusal::AttestFailed,
       {},
       "the gate answered 403 Forbidden unknown-ak; the game is ended"},
      {Answer(503, "{}"),
       {},
       TicketRefusal::Unavailable,
       {},
       "the gate answered 503 ServiceUnavailable; the game is ended"},
  };
  // A single source serves all cases, so a refused fetch must not affect the next case.
  HttpTicketSource source = MakeSource();
  for (const Case& c : cases) {
    gate_.Script("/v1/ticket", c.answer);
    if (c.ticket) {
      SecretBytes ticket = source.FetchAsync("Player", CancelToken::None());
      EXPECT_EQ(std::vector<std::uint8_t>(ticket.span().begin(), ticket.span().end()), *c.ticket);
      EXPECT_EQ(source.LastTicketLife(), c.life);
    } else {
      try {
        source.FetchAsync("Player", CancelToken::None());
        ADD_FAILURE() << "no refusal: " << c.line;
      } catch (const GateRefusedException& e) {
        // The case's line is checked after the exception, since each refusal writes its line
        // before throwing.
        EXPECT_EQ(e.Refusal(), *c.refusal) << c.line;
      }
      EXPECT_EQ(Lines().back(), c.line);
    }
  }
}

TEST_F(TicketSourceTest, AGateThatCannotBeReachedIsUnreachable) {
  // The reply is cut short by close_after, so the transport fails. The probe reports this as
  // Unreachable, not as a bad answer.
  gate_.Script("/v1/ticket", {.status = 200, .body = "{\"ticket\":", .close_after = 3});
  HttpTicketSource source = MakeSource();
  auto [probe, refusal] = source.ProbeAsync("Player", CancelToken::None());
  EXPECT_EQ(probe, TicketProbe::Unreachable);
  EXPECT_EQ(refusal, TicketRefusal::Unreachable);
  EXPECT_THAT(Lines().back(),
              ::testing::StartsWith("before the start: the gate could not be reached: "
                                    "HttpRequestException: "));
  EXPECT_THAT(Lines().back(), ::testing::EndsWith("; the start is refused"));

  // The client's own time-out (shortened here) bounds a gate that never answers.
  gate_.Script("/v1/ticket", {.hold = true});
  // clock_ is never advanced here, so only GateHttp's own 300 ms time-out can end the held
  // request.
  HttpTicketSource slow = MakeSource(std::chrono::milliseconds(300));
  try {
    slow.FetchAsync("Player", CancelToken::None());
    ADD_FAILURE() << "no refusal";
  } catch (const GateRefusedException& e) {
    EXPECT_EQ(e.Refusal(), TicketRefusal::Unreachable);
  }
  EXPECT_THAT(Lines().back(), ::testing::StartsWith("the gate could not be reached: "));
  EXPECT_THAT(Lines().back(), ::testing::EndsWith("; the game is ended"));
}

TEST_F(TicketSourceTest, AProbeWithoutAnAnswerEndsAfterTenSecondsAndACancelPassesThrough) {
  gate_.Script("/v1/ticket", {.hold = true});
  HttpTicketSource source = MakeSource();
  std::pair<TicketProbe, TicketRefusal> result{};
  std::thread probe([&] { result = source.ProbeAsync("Player", CancelToken::None()); });
  // The clock is advanced only after the probe has registered its timer. Advancing earlier would
  // move time before the timer existed, and the probe would never end.
  ASSERT_TRUE(timers_.WaitForPending(1));
  // At 9999 ms the 10s timer is still pending. The next 1 ms fires it exactly at 10s.
  clock_.Advance(std::chrono::milliseconds(9999));
  EXPECT_EQ(timers_.PendingCount(), 1u);
  clock_.Advance(std::chrono::milliseconds(1));
  probe.join();
  EXPECT_EQ(result.first, TicketProbe::Unreachable);
  EXPECT_EQ(result.second, TicketRefusal::Unreachable);
  EXPECT_EQ(Lines().back(),
            "before the start: the gate did not answer within 10 s; the start is refused");

  // A cancel while the fetch waits for the gate passes through, wherever it lands.
  std::size_t lines = Lines().size();
  CancelSource cancel(timers_);
  // The cancel runs on the same manual timers, so it fires only when the clock reaches 1s.
  cancel.CancelAfter(std::chrono::seconds(1));
  std::thread fetch(
      [&] { EXPECT_THROW(source.FetchAsync("Player", cancel.Token()), OperationCancelled); });
  clock_.Advance(std::chrono::seconds(1));
  fetch.join();
  // The token is already cancelled, so asking for an outcome throws at once as well.
  EXPECT_THROW(
      source.AskOutcomeAsync("Player", std::vector<std::uint8_t>{1, 2, 3, 4}, cancel.Token()),
      OperationCancelled);
  EXPECT_EQ(Lines().size(), lines) << Lines().back();  // nothing is logged for a cancel
}

// A state word the source does not know becomes Unknown, not nothing. Nothing is returned only
// when the answer names no string state, cannot be read, is too long, has a non-200 status, or the
// gate cannot be reached. Each of these writes a "login result" line.
TEST_F(TicketSourceTest, OutcomeAnswersGiveAnOutcomeOrNothing) {
  const std::vector<std::uint8_t> ticket{1, 2, 3, 4};
  struct Case {
    ScriptedRoute answer;
    std::optional<LoginOutcome> outcome;
    std::string line;
  } cases[] = {
      {Answer(200, R"({"state":"password"})"), LoginOutcome::Password, ""},
      {Answer(200, R"({"state":"unknown"})"), LoginOutcome::Unknown, ""},
      {Answer(200, R"({"state":"some-new-word"})"), LoginOutcome::Unknown, ""},
      {Answer(200, R"({"state":3})"),
       {},
       "the gate's outcome answer named no state; nothing is known"},
      {Answer(200, "{}"), {}, "the gate's outcome answer named no state; nothing is known"},
      {Answer(200, "[oops"), {}, "the gate's outcome answer named no state; nothing is known"},
      {Answer(200, Padded(R"({"state":"in"})", 4097)),
       {},
       "the gate's outcome answer was longer than 4096 bytes; nothing is known"},
      {Answer(500, "{}"),
       {},
       "the gate's outcome route answered 500 InternalServerError; nothing is known"},
  };
  HttpTicketSource source = MakeSource();
  for (const Case& c : cases) {
    gate_.Script("/v1/ticket/outcome", c.answer);
    EXPECT_EQ(source.AskOutcomeAsync("Player", ticket, CancelToken::None()), c.outcome) << c.line;
    if (!c.line.empty()) {
      EXPECT_EQ(capture_.Texts("login result").back(), c.line);
    }
  }
  // The outcome request sends the ticket as lowercase hex, and the next line checks that this hex
  // never reaches the log.
  EXPECT_EQ(gate_.RecordedRequests().back().body, R"({"account":"Player","ticket":"01020304"})");
  EXPECT_EQ(WholeLog().find("01020304"), std::string::npos);

  // A reply cut short during an outcome question gives nothing and a "could not be reached" line,
  // rather than an exception.
  gate_.Script("/v1/ticket/outcome", {.status = 200, .body = "{\"st", .close_after = 2});
  EXPECT_EQ(source.AskOutcomeAsync("Player", ticket, CancelToken::None()), std::nullopt);
  EXPECT_THAT(capture_.Texts("login result").back(),
              ::testing::StartsWith("the gate's outcome route could not be reached: "));
}

}  // namespace
}  // namespace kova::gate
