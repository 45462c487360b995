#include "testkit/net/scripted_server.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <string>
#include <thread>

#include "testkit/net/loopback_socket.h"

namespace kova::testkit {
namespace {

using namespace std::chrono_literals;

int Connect(std::uint16_t port) {
  const int fd = ConnectLoopback(port);
  EXPECT_NE(fd, kNoSocket);
  return fd;
}

// Sends one GET over plain TCP and returns everything read until the server closes.
std::string PlainExchange(const ScriptedServer& server, const std::string& target) {
  const int fd = Connect(server.Port());
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nX-One: 1\r\n\r\n";
  EXPECT_EQ(SendSome(fd, request.data(), request.size()),
            static_cast<std::ptrdiff_t>(request.size()));
  ShutdownSend(fd);  // lets a keep-alive server see the end after its answer
  std::string out;
  char buffer[4096];
  for (std::ptrdiff_t n; (n = ReceiveSome(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  CloseSocket(fd);
  return out;
}

TEST(ScriptedServerTest, PlainAnswersAreSentByteForByte) {
  ScriptedServer server(ScriptedServer::Mode::kPlain);
  server.Route("/dup", {.headers = {{"X-A", "1"}, {"X-A", "2"}}, .body = "hey"});
  server.Route("/lying", {.headers = {{"Content-Length", "10"}}, .body = "abc"});
  server.Route("/chunked",
               {.body = "abcde", .length = ScriptedRoute::Length::kChunked, .slice = 2});
  server.Route("/cut", {.body = "abcdef", .close_after = 2});

  EXPECT_EQ(PlainExchange(server, "/dup"),
            "HTTP/1.1 200 OK\r\nX-A: 1\r\nX-A: 2\r\nContent-Length: 3\r\n\r\nhey");
  EXPECT_EQ(PlainExchange(server, "/lying"), "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_EQ(PlainExchange(server, "/chunked"),
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
            "2\r\nab\r\n2\r\ncd\r\n1\r\ne\r\n0\r\n\r\n");
  EXPECT_EQ(PlainExchange(server, "/cut"), "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nab");
  EXPECT_EQ(PlainExchange(server, "/missing"),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/dup");
  EXPECT_EQ(requests[0].headers, (Headers{{"Host", "localhost"}, {"X-One", "1"}}));
}

// The client sees the connection end without a byte. Whether its read reports the reset or a
// plain end depends on when the reset arrives: Wine's socket layer may take the pending error
// before the read does. Both end the exchange, which is what the clients under test must handle.
TEST(ScriptedServerTest, ResetOnAcceptAbortsTheConnection) {
  ScriptedServer server(ScriptedServer::Mode::kPlain);
  server.SetResetOnAccept(true);
  const int fd = Connect(server.Port());
  char byte;
  const std::ptrdiff_t n = ReceiveSome(fd, &byte, 1);
  const bool reset = LastErrorWasReset();
  CloseSocket(fd);
  EXPECT_LE(n, 0);
  if (n < 0) {
    EXPECT_TRUE(reset);
  }
  EXPECT_EQ(server.Accepted(), 1u);  // counted before the reset, so before the read returned
  EXPECT_TRUE(server.Requests().empty());
}

TEST(ScriptedServerTest, StopWakesHeldAndStalledAnswers) {
  ScriptedServer server(ScriptedServer::Mode::kPlain);
  server.Route("/hold", {.hold = true});
  server.Route("/stall", {.body = "abcdef", .stall_after = 1});
  const int held = Connect(server.Port());
  const int stalled = Connect(server.Port());
  const std::string hold = "GET /hold HTTP/1.1\r\n\r\n";
  const std::string stall = "GET /stall HTTP/1.1\r\n\r\n";
  SendSome(held, hold.data(), hold.size());
  SendSome(stalled, stall.data(), stall.size());
  while (server.Requests().size() < 2) std::this_thread::sleep_for(1ms);

  const auto start = std::chrono::steady_clock::now();
  server.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  CloseSocket(held);
  CloseSocket(stalled);
}

// A real TLS client must accept the server under both of its names with the fixture's CA.
TEST(ScriptedServerTest, TlsCertificateNamesLocalhostAndLoopbackAddress) {
  ScriptedServer server;
  server.Route("/x", {.body = "secret-free"});
  for (const bool by_ip : {false, true}) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_EQ(SSL_CTX_load_verify_locations(ctx, server.CaFile().c_str(), nullptr), 1);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = SSL_new(ctx);
    if (by_ip) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    } else {
      SSL_set1_host(ssl, "localhost");
    }
    const int fd = Connect(server.Port());
    SSL_set_fd(ssl, fd);
    ASSERT_EQ(SSL_connect(ssl), 1) << "by ip: " << by_ip;
    EXPECT_EQ(SSL_get_verify_result(ssl), X509_V_OK);
    const std::string request = "GET /x HTTP/1.1\r\n\r\n";
    SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    std::string answer;
    char buffer[512];
    while (answer.find("secret-free") == std::string::npos) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      answer.append(buffer, n);
    }
    EXPECT_NE(answer.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    EXPECT_NE(answer.find("\r\n\r\nsecret-free"), std::string::npos);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    CloseSocket(fd);
  }
}

}  // namespace
}  // namespace kova::testkit
