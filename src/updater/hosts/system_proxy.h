// The user's system proxy settings (Windows) and the proxy they give one host. libcurl reads only
// the proxy environment variables by itself; players who set a proxy in the system's settings
// would otherwise never reach a host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kova::updater {

struct SystemProxy {
  // The fixed proxy as the system keeps it: "host:port", or per scheme "http=a:1;https=b:2".
  std::string proxy;
  // Hosts that are reached directly, e.g. "*.corp.example;10.*;<local>".
  std::string bypass;
};

// The current user's fixed proxy and bypass list. An automatic configuration (detection or a
// script) is not followed: that would mean running the script's code. None where the system keeps
// none of its own (POSIX: libcurl's reading of the environment is the system's way) or where they
// cannot be read.
std::optional<SystemProxy> ReadSystemProxy();

// What libcurl is to use for `url` ("scheme://host[:port]/..."): none when the settings name
// no proxy for its scheme (libcurl's own choice stands), "" for a host on the bypass list (a
// direct connection), else the proxy's URL ("http://proxy:8080").
std::optional<std::string> ProxyForUrl(const SystemProxy& settings, std::string_view url);

// ProxyForUrl under ReadSystemProxy(), or none without system settings.
std::optional<std::string> SystemProxyForUrl(std::string_view url);

}  // namespace kova::updater
