/*
 * Runs HostClient against a local ScriptedServer that each test scripts route by route, and checks
 * which failure family a fetch ends in and its exact message. The Fetch helper turns
 * RefusedException and HostUnreachableException into an Outcome, so table-driven loops can compare
 * rows. OperationCancelled is left to propagate, so cancel tests call FetchAsync directly. The
 * expected messages name only the path when the host answered wrongly, and the full URL when it
 * could not be reached or redirected. Several loops keep one client and re-route "/x" between
 * rows, so later rows run on the connection earlier rows used.
 */
#include "updater/hosts/host_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/errors.h"
#include "testkit/net/connect_proxy.h"
#include "testkit/net/scripted_server.h"
#include "testkit/platform/scoped_env.h"
#include "testkit/platform/under_wine.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

using namespace std::chrono_literals;
using testkit::ScriptedRoute;
using testkit::ScriptedServer;
using Length = ScriptedRoute::Length;
using Bytes = std::vector<std::uint8_t>;

// 1,048,576 bytes: a cap that none of the routes here comes near, used where the test is not about
// size.
constexpr std::int64_t kBig = 1 << 20;

// Which way FetchAsync ended; a cancellation has no entry because Fetch does not catch it.
enum class Family { kOk, kRefused, kUnreachable };

struct Outcome {
  Family family = Family::kOk;
  std::string message;
  Bytes body;
};

// Any exception other than the two caught here leaves the test body and fails it, including
// OperationCancelled.
Outcome Fetch(HostClient& client, std::string_view path, std::int64_t cap,
              std::optional<std::int64_t> expected = std::nullopt,
              const CancelToken& token = CancelToken::None()) {
  try {
    return {Family::kOk, "", client.FetchAsync(path, cap, expected, token)};
  } catch (const RefusedException& e) {
    return {Family::kRefused, e.Message(), {}};
  } catch (const HostUnreachableException& e) {
    return {Family::kUnreachable, e.Message(), {}};
  }
}

Bytes BytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// One row for ExpectCapCases; `message` holds the expected body for kOk rows and the exact refusal
// message otherwise.
struct CapCase {
  const char* name;
  ScriptedRoute route;
  std::int64_t cap;
  std::optional<std::int64_t> expected;
  Family family;
  std::string message;  // for kOk: the body
};

class HostClientTest : public ::testing::Test {
 protected:
  // Trusts only the fixture's CA file. The client comes back as a prvalue, because HostClient
  // cannot be copied and declares no move.
  HostClient Client(Duration timeout = 10s) {
    return HostClient(server_.BaseUrl(), timeout, server_.CaFile());
  }
  std::string Url(std::string_view path) const { return server_.BaseUrl() + std::string(path); }
  // Every row uses the same client, and the route for "/x" is set again before each fetch; the
  // body is compared only for kOk rows and the message only for failures.
  void ExpectCapCases(const std::vector<CapCase>& cases) {
    HostClient client = Client();
    for (const auto& c : cases) {
      server_.Route("/x", c.route);
      const Outcome out = Fetch(client, "x", c.cap, c.expected);
      EXPECT_EQ(out.family, c.family) << c.name << ": " << out.message;
      if (c.family == Family::kOk) {
        EXPECT_EQ(out.body, BytesOf(c.message)) << c.name;
      } else {
        EXPECT_EQ(out.message, c.message) << c.name;
      }
    }
  }

  ScriptedServer server_;
};

// Headers are sorted before the comparison, so their order on the wire does not matter, but any
// extra or missing header fails.
TEST_F(HostClientTest, SendsExactlyTheLaunchersHeaders) {
  server_.Route("/head.json", {.body = "{}"});
  HostClient client = Client();
  EXPECT_EQ(Fetch(client, "head.json", kBig).body, BytesOf("{}"));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/head.json");
  auto headers = requests[0].headers;
  std::sort(headers.begin(), headers.end());
  EXPECT_EQ(headers, (testkit::Headers{{"Accept-Encoding", "identity"},
                                       {"Cache-Control", "no-cache"},
                                       {"Host", "localhost:" + std::to_string(server_.Port())},
                                       {"User-Agent", "kova-launcher/1"}}));
}

// Cap 100 throughout. The first row expects 150 yet is refused for the cap, so a declared length
// over the cap is refused before it is compared with `expected`. Without a length, reading stops
// at 101 bytes and the message says only "larger than". Status 203 and 206 count as success.
TEST_F(HostClientTest, CapsExpectedSizesAndDeclaredLengths) {
  const std::string k100(100, 'a'), k101(101, 'b'), k150(150, 'c');
  ExpectCapCases({
      {"declared over the smaller cap",
       {.body = k150},
       100,
       150,
       Family::kRefused,
       "x: Content-Length 150, over the 100-byte cap"},
      {"undeclared stops one past the cap",
       {.body = k150, .length = Length::kNone},
       100,
       150,
       Family::kRefused,
       "x: larger than 100 bytes"},
      {"exactly the cap", {.body = k100}, 100, {}, Family::kOk, k100},
      {"one byte over, declared",
       {.body = k101},
       100,
       {},
       Family::kRefused,
       "x: Content-Length 101, over the 100-byte cap"},
      {"one byte over, chunked",
       {.body = k101, .length = Length::kChunked, .slice = 7},
       100,
       {},
       Family::kRefused,
       "x: larger than 100 bytes"},
      {"declared length not the expected",
       {.body = "abcdef"},
       100,
       5,
       Family::kRefused,
       "x: Content-Length 6, expected 5"},
      {"expected size served",
       {.body = "abcde", .length = Length::kChunked},
       100,
       5,
       Family::kOk,
       "abcde"},
      {"status 203", {.status = 203, .body = "ok"}, 100, {}, Family::kOk, "ok"},
      {"status 206", {.status = 206, .body = "ok"}, 100, 2, Family::kOk, "ok"},
      {"empty body", {.body = ""}, 100, {}, Family::kOk, ""},
  });
}

// Both rows send Length::kNone: a body of exactly the cap is accepted, and a close after 4 of the
// 5 expected bytes is refused.
TEST_F(HostClientTest, BodiesEndedByTheConnectionClosingAreCapped) {
  KOVA_SKIP_UNDER_WINE("its TLS fails a body that ends only when the connection closes");
  ExpectCapCases({
      {"exactly the cap, undeclared",
       {.body = std::string(100, 'a'), .length = Length::kNone},
       100,
       {},
       Family::kOk,
       std::string(100, 'a')},
      {"short of the expected size",
       {.body = "abcd", .length = Length::kNone},
       100,
       5,
       Family::kRefused,
       "x: 4 bytes served, 5 expected"},
  });
}

TEST_F(HostClientTest, WrongAnswersAreRefusedWithTheirMessages) {
  // 26 + 300 = 326 characters; the message quotes only the first 200 (kMaxQuotedTarget).
  const std::string long_target = "https://elsewhere.example/" + std::string(300, 'z');
  const struct {
    const char* name;
    ScriptedRoute route;
    bool by_url;  // the message starts with the URL instead of the path
    std::string cause;
  } kCases[] = {
      {"not found", {.status = 404}, false, "HTTP 404 from the host"},
      {"server error", {.status = 500, .body = "oops"}, false, "HTTP 500 from the host"},
      {"redirect without target",
       {.status = 304},
       true,
       "redirected (HTTP 304) to (nowhere); the host must serve it directly"},
      {"redirect",
       {.status = 302, .headers = {{"Location", "https://mirror.example/x"}}},
       true,
       "redirected (HTTP 302) to https://mirror.example/x; the host must serve it directly"},
      {"long redirect target",
       {.status = 301, .headers = {{"Location", long_target}}},
       true,
       "redirected (HTTP 301) to " + long_target.substr(0, 200) +
           "; the host must serve it directly"},
      {"gzip",
       {.headers = {{"Content-Encoding", "gzip"}}, .body = "x"},
       false,
       "served with Content-Encoding gzip, identity was asked for"},
      {"encoding in another case",
       {.headers = {{"Content-Encoding", " GZip "}}, .body = "x"},
       false,
       "served with Content-Encoding gzip, identity was asked for"},
      {"second of a list",
       {.headers = {{"Content-Encoding", "identity, BR"}}, .body = "x"},
       false,
       "served with Content-Encoding br, identity was asked for"},
      {"second header",
       {.headers = {{"Content-Encoding", "identity"}, {"Content-Encoding", "deflate"}}},
       false,
       "served with Content-Encoding deflate, identity was asked for"},
      {"compressed transfer coding",
       {.headers = {{"Transfer-Encoding", "gzip"}}, .body = "x", .length = Length::kNone},
       false,
       "served with Transfer-Encoding gzip, identity was asked for"},
      {"compressed transfer coding under chunked framing",
       {.headers = {{"Transfer-Encoding", "Deflate"}}, .body = "x", .length = Length::kChunked},
       false,
       "served with Transfer-Encoding deflate, identity was asked for"},
  };
  // The Content-Encoding rows show that each token is trimmed and lower-cased, and that the first
  // non-identity token is named, whether it is later in a list or in a second header.
  HostClient client = Client();
  for (const auto& c : kCases) {
    server_.Route("/x", c.route);
    const Outcome out = Fetch(client, "x", kBig);
    EXPECT_EQ(out.family, Family::kRefused) << c.name;
    EXPECT_EQ(out.message, (c.by_url ? Url("x") : "x") + ": " + c.cause) << c.name;
  }
}

// Values that are empty, upper-case, padded or comma-ended all count as identity.
TEST_F(HostClientTest, IdentityEncodingInAnyCaseIsAccepted) {
  HostClient client = Client();
  for (const char* value : {"identity", " IDENTITY ", "Identity,", ""}) {
    server_.Route("/x", {.headers = {{"Content-Encoding", value}}, .body = "body"});
    const Outcome out = Fetch(client, "x", kBig);
    EXPECT_EQ(out.family, Family::kOk) << value << ": " << out.message;
    EXPECT_EQ(out.body, BytesOf("body")) << value;
  }
}

// In each row the host has answered and then fails to deliver the promised body, so it is refused
// rather than unreachable.
TEST_F(HostClientTest, BrokenBodiesAreRefusedNotUnreachable) {
  const struct {
    const char* name;
    ScriptedRoute route;
  } kCases[] = {
      {"declared more than sent",
       {.headers = {{"Content-Length", "10"}}, .body = "abc", .length = Length::kNone}},
      {"closed mid-body", {.body = std::string(1000, 'q'), .close_after = 10}},
      {"chunked body cut",
       {.body = std::string(1000, 'q'),
        .length = Length::kChunked,
        .slice = 100,
        .close_after = 300}},
  };
  HostClient client = Client();
  for (const auto& c : kCases) {
    server_.Route("/x", c.route);
    const Outcome out = Fetch(client, "x", kBig);
    EXPECT_EQ(out.family, Family::kRefused) << c.name;
    // An rfind at position 0 equal to 0 is a starts-with test; the rest of the message varies with
    // the transport.
    EXPECT_EQ(out.message.rfind("x: the response broke off: ", 0), 0u) << out.message;
  }
}

TEST_F(HostClientTest, TlsRefusalsAreRefusedAndNameThePath) {
  server_.Route("/x", {.body = "x"});
  // Trusting another fixture's CA only.
  ScriptedServer other;
  // This client trusts only `other`'s CA, so server_'s certificate fails verification after the
  // server has spoken TLS.
  HostClient foreign(server_.BaseUrl(), 10s, other.CaFile());
  const Outcome out = Fetch(foreign, "x", kBig);
  EXPECT_EQ(out.family, Family::kRefused);
  EXPECT_EQ(out.message.rfind("x: TLS refused: ", 0), 0u) << out.message;
}

TEST_F(HostClientTest, AnUnknownCaIsRefusedByTheSystemTrustStore) {
  KOVA_SKIP_UNDER_WINE("its TLS accepts a certificate from an unknown CA");
  server_.Route("/x", {.body = "x"});
  // With no ca_file, the system trust store is used, and it does not hold the fixture's CA.
  HostClient untrusting(server_.BaseUrl(), 10s);
  const Outcome out = Fetch(untrusting, "x", kBig);
  EXPECT_EQ(out.family, Family::kRefused);
  EXPECT_EQ(out.message.rfind("x: TLS refused: ", 0), 0u) << out.message;
}

TEST_F(HostClientTest, HostsThatDoNotAnswerAreUnreachable) {
  // A port nothing listens on, so the connection attempt itself fails.
  const std::string closed = "https://localhost:" + std::to_string(testkit::UnusedPort()) + "/";
  HostClient nobody(closed, 10s, server_.CaFile());
  Outcome out = Fetch(nobody, "head.json", kBig);
  EXPECT_EQ(out.family, Family::kUnreachable);
  EXPECT_EQ(out.message.rfind(closed + "head.json: cannot reach the host: ", 0), 0u) << out.message;

  // A plain server that resets every accepted connection; it is loopback, so http is allowed and
  // no CA file is needed.
  ScriptedServer resetting(ScriptedServer::Mode::kPlain);
  resetting.SetResetOnAccept(true);
  HostClient reset(resetting.BaseUrl(), 10s);
  out = Fetch(reset, "head.json", kBig);
  EXPECT_EQ(out.family, Family::kUnreachable);
  EXPECT_EQ(out.message.rfind(resetting.BaseUrl() + "head.json: cannot reach the host: ", 0), 0u)
      << out.message;
}

// A firewall that resets or closes a connection before the server's first TLS record is not a
// host that refused us; a TLS failure once the server has spoken is.
TEST_F(HostClientTest, TlsEndsBeforeTheServersFirstRecordAreUnreachable) {
  using OnAccept = ScriptedServer::OnAccept;
  // A reset or close before any TLS record counts as unreachable; a TLS alert from the server
  // counts as refused.
  const struct {
    const char* name;
    OnAccept action;
    Family family;
    std::string prefix;
  } kCases[] = {
      {"reset", OnAccept::kReset, Family::kUnreachable, Url("x") + ": cannot reach the host: "},
      {"closed", OnAccept::kClose, Family::kUnreachable, Url("x") + ": cannot reach the host: "},
      {"alert", OnAccept::kAlert, Family::kRefused, "x: TLS refused: "},
  };
  HostClient client = Client();
  for (const auto& c : kCases) {
    server_.SetOnAccept(c.action);
    const Outcome out = Fetch(client, "x", kBig);
    EXPECT_EQ(out.family, c.family) << c.name << ": " << out.message;
    EXPECT_EQ(out.message.rfind(c.prefix, 0), 0u) << c.name << ": " << out.message;
  }
}

TEST_F(HostClientTest, FetchesThroughAConnectProxy) {
  testkit::ConnectProxy proxy;
  // Both spellings of the proxy variable are set, and both no_proxy variables are given nullopt,
  // so no exemption for localhost applies.
  testkit::ScopedEnv https_proxy("https_proxy", proxy.Url());
  testkit::ScopedEnv upper_proxy("HTTPS_PROXY", proxy.Url());
  testkit::ScopedEnv no_proxy("no_proxy", std::nullopt);
  testkit::ScopedEnv upper_no_proxy("NO_PROXY", std::nullopt);
  server_.Route("/x", {.body = "through the proxy"});
  HostClient client = Client();
  const Outcome out = Fetch(client, "x", kBig);
  EXPECT_EQ(out.family, Family::kOk) << out.message;
  EXPECT_EQ(out.body, BytesOf("through the proxy"));
  // The proxy saw exactly one CONNECT target, the fixture's host and port.
  EXPECT_EQ(proxy.Targets(),
            std::vector<std::string>{"localhost:" + std::to_string(server_.Port())});
}

// The time-out is 0.5 s here. With no headers in that time the fetch is unreachable; once headers
// have arrived, 0.5 s without body data is a refusal.
TEST_F(HostClientTest, SilenceBeforeHeadersIsUnreachableStallAfterIsRefused) {
  server_.Route("/ok", {.body = "ok"});
  // The 10 s delay is far past the 0.5 s time-out, so the answer never arrives in time.
  server_.Route("/silent", {.body = "x", .delay_before_headers = 10s});
  server_.Route("/held", {.hold = true});
  server_.Route("/stall", {.body = std::string(100, 's'), .stall_after = 0});
  server_.Route(
      "/stall-later",
      {.body = std::string(100, 's'), .length = Length::kChunked, .slice = 10, .stall_after = 50});
  HostClient client = Client(500ms);
  for (const char* path : {"silent", "held"}) {
    const Outcome out = Fetch(client, path, kBig);
    EXPECT_EQ(out.family, Family::kUnreachable) << path;
    EXPECT_EQ(out.message, Url(path) + ": cannot reach the host: no answer in 0.5 s");
  }
  for (const char* path : {"stall", "stall-later"}) {
    Fetch(client, "ok", kBig);  // a pooled connection: the headers come at once
    const Outcome out = Fetch(client, path, kBig);
    EXPECT_EQ(out.family, Family::kRefused) << path;
    EXPECT_EQ(out.message, std::string(path) + ": the response broke off: no data for 0.5 s");
  }
}

TEST_F(HostClientTest, SlowBodyRunsOutOfTheBudget) {
  // 1 s + 1,024 bytes at 2 KiB/s gives 1.5 s; the body trickles in for 3 s without ever
  // pausing for the whole time-out.
  server_.Route("/ok", {.body = "ok"});
  // 1,024 bytes in 64-byte slices is 16 slices, and a 200 ms pause each gives about 3.2 s. Each
  // pause stays under the 1 s time-out, so only the whole-request budget can end it.
  server_.Route("/slow", {.body = std::string(1024, 'w'), .slice = 64, .pause = 200ms});
  HostClient client = Client(1s);
  // The 2,048 B/s floor replaces the 65,536 default; at the default, 1,024 bytes would add under a
  // tenth of a second to the budget.
  client.SetMinRate(2048);
  Fetch(client, "ok", kBig);
  const Outcome out = Fetch(client, "slow", kBig, 1024);
  EXPECT_EQ(out.family, Family::kRefused);
  EXPECT_EQ(out.message, "slow: too slow -- not served within 2 s (under 2 KiB/s)");
}

// 26,214,400 / 65,536 = 400, plus 30 gives 430. With a floor of 0 the 1,000 bytes add 1,000 s, one
// second per byte.
TEST(HostClientBudgetTest, DefaultsAndBudget) {
  HostClient client("https://example.com", 30s);
  EXPECT_EQ(client.MinRate(), 65'536);
  EXPECT_EQ(HostClient::BudgetSeconds(30s, 26'214'400, 65'536), 430.0);
  EXPECT_EQ(HostClient::BudgetSeconds(30s, 1000, 0), 1030.0);
}

TEST_F(HostClientTest, BytesReadAddsUpToTheBody) {
  std::string body(300'000, '\0');
  // Multiplying by 7, an odd number, cycles through every byte value, zero included, so any
  // altered byte would show.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  server_.Route("/big", {.body = body, .length = Length::kChunked, .slice = 50'000});
  HostClient client = Client();
  std::atomic<std::int64_t> total = 0;
  std::atomic<std::int64_t> largest = 0;
  // The callback may run on several threads, so both counters are atomics and the maximum is kept
  // with a compare-exchange loop.
  client.SetBytesRead([&](std::int64_t n) {
    total += n;
    std::int64_t seen = largest;
    while (n > seen && !largest.compare_exchange_weak(seen, n)) {
    }
  });
  EXPECT_EQ(Fetch(client, "big", kBig, 300'000).body, BytesOf(body));
  EXPECT_EQ(total, 300'000);
  // Each reported piece is at most one read of kReadSize (81,920) bytes, even though slices are
  // 50,000.
  EXPECT_LE(largest, static_cast<std::int64_t>(HostClient::kReadSize));

  // A refused oversize answer reports only what was kept: the cap plus one byte.
  total = 0;
  // With a cap of 1,000 and no length check, reading stops at 1,001 bytes, and only those are
  // reported.
  EXPECT_EQ(Fetch(client, "big", 1000, std::nullopt).message, "big: larger than 1000 bytes");
  EXPECT_EQ(total, 1001);
}

TEST_F(HostClientTest, ConnectionsAreReusedWithinAClient) {
  server_.Route("/a", {.body = "a"});
  HostClient client = Client();
  // Three fetches on one client need only one accepted connection.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Fetch(client, "a", 10).body, BytesOf("a"));
  EXPECT_EQ(server_.Accepted(), 1u);
}

// Plain http is accepted here only because the server is on loopback.
TEST(HostClientPlainTest, PlainHttpWorksForALoopbackServer) {
  ScriptedServer server(ScriptedServer::Mode::kPlain);
  server.Route("/x", {.body = "plain"});
  HostClient client(server.BaseUrl(), 10s);
  EXPECT_EQ(Fetch(client, "x", 100).body, BytesOf("plain"));
}

// A caller's cancel ends the request in every phase, at once, as a cancellation.
TEST_F(HostClientTest, CancellationInEveryPhase) {
  server_.Route("/held", {.hold = true});
  server_.Route("/stall", {.body = std::string(100, 's'), .stall_after = 10});
  // Connections complete, but the TLS handshake is never answered.
  testkit::SilentListener silent;
  // The listener accepts the TCP connection but never answers the handshake, so the cancel lands
  // in the TLS phase.
  HostClient handshake("https://localhost:" + std::to_string(silent.Port()) + "/", 10s,
                       server_.CaFile());
  HostClient client = Client(10s);

  const struct {
    const char* phase;
    HostClient* client;
    const char* path;
  } kCases[] = {
      {"handshake", &handshake, "x"}, {"headers", &client, "held"}, {"body", &client, "stall"}};
  // Each phase is cancelled after 150 ms and must end well under the 10 s time-out, which shows
  // the cancel, not a time-out, ended it.
  for (const auto& c : kCases) {
    CancelSource source;
    // The thread captures `source` by reference; it is joined before `source` goes out of scope at
    // the end of the iteration.
    std::thread canceller([&] {
      std::this_thread::sleep_for(150ms);
      source.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(c.client->FetchAsync(c.path, kBig, std::nullopt, source.Token()),
                 OperationCancelled)
        << c.phase;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.phase;
    canceller.join();
  }
  // A token cancelled before the call also throws, although the held route would never answer.
  CancelSource cancelled;
  cancelled.Cancel();
  EXPECT_THROW(client.FetchAsync("held", kBig, std::nullopt, cancelled.Token()),
               OperationCancelled);
}

}  // namespace
}  // namespace kova::updater
