#include "updater/hosts/curl_exchange.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testkit/net/scripted_server.h"

namespace kova::updater::detail {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

CurlResult::End Get(const std::string& url, std::string_view ca_pem) {
  CurlSlots slots;
  CurlRequest request;
  request.url = url;
  request.protocols = "https";
  request.ca_pem = ca_pem;
  request.timeout = std::chrono::seconds(30);
  request.budget_end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  return RunCurlGet(
             slots, request, CancelToken::None(), [](const ResponseHead&) {},
             [](const char*, std::size_t) {})
      .end;
}

// A build for a service with its own CA carries that CA's certificate as text, and trusts it
// instead of the system's store: its service's hosts and gate, and no one else's.
TEST(CurlExchangeTest, TheCompiledCaIsTheOnlyTrust) {
  EXPECT_EQ(CurlRequest{}.ca_pem, ChannelCaPem());
  testkit::ScriptedServer ours, theirs;
  ours.Route("/x", {.status = 200, .body = "ok"});
  theirs.Route("/x", {.status = 200, .body = "ok"});
  const std::string pem = ReadText(ours.CaFile());
  ASSERT_NE(pem.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_EQ(Get(ours.BaseUrl() + "x", pem), CurlResult::End::kComplete);
  EXPECT_EQ(Get(theirs.BaseUrl() + "x", pem), CurlResult::End::kFailed);
  EXPECT_EQ(theirs.Requests().size(), 0u);
}

}  // namespace
}  // namespace kova::updater::detail
