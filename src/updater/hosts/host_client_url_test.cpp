/*
 * Tests NormaliseBase and IsLoopback against fixed tables. Accepted URLs are compared with their
 * exact canonical text. Refused URLs are compared with the exact ArgumentException message, which
 * has two forms: one quoting the malformed URL, and a separate one for well-formed plain http to a
 * host that is not loopback.
 */
#include "updater/hosts/host_client_url.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace kova::updater {
namespace {

TEST(NormaliseBaseTest, AcceptedUrlsComeOutCanonical) {
  const struct {
    const char* given;
    const char* normalised;
  } kCases[] = {
      {"https://example.com", "https://example.com/"},
      {"https://example.com/releases", "https://example.com/releases/"},
      {"HTTPS://Example.COM:443/Live/", "https://example.com/Live/"},
      {"https://example.com:8443/a/./b/../c", "https://example.com:8443/a/c/"},
      {"https://example.com:/x/", "https://example.com/x/"},
      {"https://[2001:DB8::1]:443/", "https://[2001:db8::1]/"},
      {"http://localhost:8080/x", "http://localhost:8080/x/"},
      {"http://LocalHost/", "http://localhost/"},
      {"http://127.0.0.1:80/", "http://127.0.0.1/"},
      {"http://127.255.3.4/", "http://127.255.3.4/"},
      {"http://[::1]:9000/", "http://[::1]:9000/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[0:0:0:0:0:0:0:1]/"},
      {"https://example.com/a%2Fb/", "https://example.com/a%2Fb/"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(NormaliseBase(c.given), c.normalised) << c.given;
  }
}

// Even an empty query ("/?") or an empty fragment ("/#") is refused, as are the empty string, an
// out-of-range or non-numeric port, an unclosed bracket, a space and a bad escape. Every one of
// these gets the message that quotes the URL.
TEST(NormaliseBaseTest, RefusedUrlsNameTheRule) {
  const std::string kPlain = "plain http:// is only for a local test server; use https://";
  const char* kNotBase[] = {
      "https://user@example.com/",
      "https://user:pw@example.com/",
      "https://example.com/?",
      "https://example.com/#",
      "https://example.com/x?a=1",
      "https://example.com/#top",
      "ftp://example.com/",
      "example.com/x",
      "https:///x",
      "https://",
      "https://exa mple.com/",
      "https://example.com:99999/",
      "https://example.com:8x/",
      "https://[::1/",
      "https://example.com/a b/",
      "https://example.com/%zz/",
      "",
  };
  for (const char* url : kNotBase) {
    try {
      NormaliseBase(url);
      ADD_FAILURE() << url << " was accepted";
    } catch (const ArgumentException& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(url) +
                                 "' is not an http(s) base URL without query, fragment or "
                                 "credentials");
    }
  }
  for (const char* url : {"http://example.com/", "http://128.0.0.1/", "http://[::2]/",
                          "http://localhost.example.com/", "http://[::ffff:127.0.0.1]/"}) {
    try {
      NormaliseBase(url);
      ADD_FAILURE() << url << " was accepted";
    } catch (const ArgumentException& e) {
      EXPECT_EQ(e.Message(), kPlain) << url;
    }
  }
}

// IsLoopback takes a bare host. "[::1]" with brackets and "localhost." with a trailing dot are
// false, while "0::1" and the full eight-group form count as ::1.
TEST(NormaliseBaseTest, LoopbackHosts) {
  for (const char* host :
       {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1", "0::1", "0:0:0:0:0:0:0:1"}) {
    EXPECT_TRUE(IsLoopback(host)) << host;
  }
  for (const char* host : {"", "localhost.", "126.0.0.1", "127.0.0", "127.0.0.1.1", "::", "::1:1",
                           "1::1", "example.com", "[::1]"}) {
    EXPECT_FALSE(IsLoopback(host)) << host;
  }
}

}  // namespace
}  // namespace kova::updater
