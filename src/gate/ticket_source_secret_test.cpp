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

// The launcher reads an answer's ticket as a strict JSON parse does (a byte-order mark, escapes in
// the key or the text), or refuses the answer as no ticket when readers could disagree (two
// ticket keys): a fetch gets what the parse gives or BadAnswer, and a probe keeps it or refuses
// the start. Every ticket text under a ticket key stays out of the parser's buffers.
TEST(TicketSourceSecretTest, TheTicketIsReadAsTheParserReadsTheAnswer) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> ticket_texts;  // under the outer object's ticket keys
    std::optional<std::string> ticket;      // none: not a ticket
  };
  const std::string life = R"("expires_in":60)";
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + kTicketAnswer, {"913ea70c"}, "913ea70c"},
      {"escaped key", R"({"tick\u0065t":"913ea70c",)" + life + "}", {"913ea70c"}, "913ea70c"},
      {"escaped key among other escapes",
       R"({"n\u00f6te\n":"a\"b\\c\/\ud83d\ude00",)" + life + R"(,"\u0074ick\u0065t" : "913ea70c"})",
       {"913ea70c"},
       "913ea70c"},
      {"escaped ticket text",
       R"({"ticket":"\u0039\u00313ea70c",)" + life + "}",
       {"913ea70c"},
       "913ea70c"},
      {"two keys, plain first",
       R"({"ticket":"aabbccdd","tick\u0065t":"11223344",)" + life + "}",
       {"aabbccdd", "11223344"},
       std::nullopt},
      {"two keys, escaped first",
       R"({"tick\u0065t":"11223344","ticket":"aabbccdd",)" + life + "}",
       {"aabbccdd", "11223344"},
       std::nullopt},
      {"two plain keys",
       R"({"ticket":"aabbccdd",)" + life + R"(,"ticket":"11223344"})",
       {"aabbccdd", "11223344"},
       std::nullopt},
      {"two keys, one not a string",
       R"({"ticket":7,"ticket":"11223344",)" + life + "}",
       {"11223344"},
       std::nullopt},
      {"nested objects",
       R"({"a":{"ticket":"11223344","b":[{"ticket":"1"}]},"ticket":"913ea70c",)" + life + "}",
       {"913ea70c"},
       "913ea70c"},
      {"nested only", R"({"a":{"ticket":"913ea70c"},)" + life + "}", {}, std::nullopt},
      {"ticket key in a string value",
       R"({"note":"{\"ticket\":\"11223344\"}","ticket":"913ea70c",)" + life + "}",
       {"913ea70c"},
       "913ea70c"},
      {"ticket key only in a string value",
       R"({"note":"\"ticket\":\"913ea70c\"",)" + life + "}",
       {},
       std::nullopt},
      // A ticket value that is not one closed string: the parser still reads what it can of it.
      {"cut in the ticket text",
       R"({"expires_in":60,"ticket":"913ea70c)",
       {"913ea70c"},
       std::nullopt},
      {"cut after a backslash", R"({"ticket":"913ea70c\)", {"913ea70c"}, std::nullopt},
      {"cut in an escape", R"({"ticket":"913ea70c\u00)", {"913ea70c"}, std::nullopt},
      {"a number", "{" + life + R"(,"ticket":91337012})", {"91337012"}, std::nullopt},
      // The parser reads this one as a number as far as "913ea".
      {"unquoted", R"({"ticket": 913ea70c})", {"913ea"}, std::nullopt},
      {"in an array", R"({"ticket":["913ea70c"],)" + life + "}", {"913ea70c"}, std::nullopt},
      {"no colon", R"({"ticket" "913ea70c",)" + life + "}", {"913ea70c"}, std::nullopt},
      // An escape the parser refuses. Where a quote stands for one of a \u escape's digits, the
      // text seems to end there, and the rest of the ticket text would be read as what follows.
      {"a quote in a \\u escape",
       R"({"ticket":"9\u"13370ea",)" + life + "}",
       {"13370ea"},
       std::nullopt},
      {"a short \\u escape", R"({"ticket":"9\u13"370ea",)" + life + "}", {"370ea"}, std::nullopt},
      {"an unknown escape",
       R"({"ticket":"9133\q7012",)" + life + "}",
       {"9133\\q7012"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    for (bool probe : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (probe ? ", probe" : ", login"));
      testkit::FakeGate gate("");
      gate.Script("/v1/ticket", {.status = 200, .body = c.body});
      testkit::LogCapture capture;
      std::string got;
      std::string refused;  // the refusal's name
      EXPECT_EQ(FreedCopiesWhile(
                    c.ticket_texts, gate.BaseUrl(), gate.CaFile(),
                    [&](HttpTicketSource& source) {
                      if (probe) {
                        const auto [result, refusal] =
                            source.ProbeAsync("acct", CancelToken::None());
                        if (result != TicketProbe::Accepted) {
                          refused = NameOf(refusal);
                          return;
                        }
                      }
                      try {
                        got = Hex(source.FetchAsync("acct", CancelToken::None()).span());
                      } catch (const GateRefusedException& e) {
                        refused = NameOf(e.Refusal());
                      }
                    },
                    &capture.Log()),
                0);
      if (c.ticket) {
        EXPECT_EQ(got, *c.ticket);
        EXPECT_EQ(refused, "");
      } else {
        EXPECT_EQ(refused, "BadAnswer");
        EXPECT_EQ(capture.Texts("gate ticket"),
                  std::vector<std::string>{
                      probe ? "before the start: the gate's answer holds no ticket; the start "
                              "is refused"
                            : "the gate's answer was not a ticket; the game is ended"});
      }
    }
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
