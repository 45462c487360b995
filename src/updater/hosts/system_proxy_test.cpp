#include "updater/hosts/system_proxy.h"

#include <gtest/gtest.h>

namespace kova::updater {
namespace {

TEST(SystemProxyTest, ProxyForUrl) {
  // Each case holds a name printed on failure, the system settings, the URL asked about, and the
  // expected answer. None means libcurl's own choice stands, and an empty string means a direct
  // connection.
  const struct {
    const char* name;
    SystemProxy settings;
    const char* url;
    std::optional<std::string> proxy;
  } kCases[] = {
      {"one proxy for every scheme",
       {"proxy.corp:8080", ""},
       "https://cdn.example/",
       "http://proxy.corp:8080"},
      {"no proxy set", {"", "*.example"}, "https://cdn.example/", std::nullopt},
      {"the https entry", {"http=a:1; https=b:2", ""}, "https://cdn.example/", "http://b:2"},
      {"scheme keys in any case", {"HTTPS=b:2", ""}, "https://cdn.example/", "http://b:2"},
      {"only another scheme's entry",
       {"http=a:1;ftp=c:3", ""},
       "https://cdn.example/",
       std::nullopt},
      {"a generic entry after keyed ones",
       {"ftp=c:3;d:4", ""},
       "https://cdn.example/",
       "http://d:4"},
      {"a proxy URL kept as given",
       {"https://secure.corp:443", ""},
       "https://cdn.example/",
       "https://secure.corp:443"},
      {"bypassed by a wildcard", {"p:1", "*.example;10.*"}, "https://cdn.example/x/", ""},
      {"wildcard needs the dot", {"p:1", "*.example"}, "https://example/", "http://p:1"},
      {"wildcard in any case", {"p:1", "*.EXAMPLE"}, "https://CDN.example:8443/", ""},
      {"bypassed by address", {"p:1", "10.*"}, "https://10.1.2.3/", ""},
      {"not on the list", {"p:1", "*.example;10.*"}, "https://cdn.example.org/", "http://p:1"},
      {"exact name", {"p:1", "cdn.example"}, "https://cdn.example/", ""},
      {"exact name only", {"p:1", "cdn.example"}, "https://a.cdn.example/", "http://p:1"},
      {"local names", {"p:1", "<local>"}, "https://intranet/", ""},
      {"local names have no dot", {"p:1", "<local>"}, "https://cdn.example/", "http://p:1"},
      {"bracketed IPv6", {"p:1", "::1"}, "https://[::1]:8443/", ""},
      {"scheme in the bypass entry", {"p:1", "https://*.example"}, "https://cdn.example/", ""},
  };
  // EXPECT rather than ASSERT lets every case run, so each failure is reported under its own name.
  for (const auto& c : kCases) {
    EXPECT_EQ(ProxyForUrl(c.settings, c.url), c.proxy) << c.name;
  }
}

}  // namespace
}  // namespace kova::updater
