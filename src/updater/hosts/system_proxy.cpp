#include "updater/hosts/system_proxy.h"

#include <vector>

#include "base/text.h"

namespace kova::updater {
namespace {

// Items of a list separated by any of `separators`, lower-cased, empty ones left out.
std::vector<std::string> Items(std::string_view list, std::string_view separators) {
  // Example: "a;;B c" with separators "; " gives {"a", "b", "c"}.
  std::vector<std::string> items;
  while (!list.empty()) {
    const std::size_t end = list.find_first_of(separators);
    const std::string_view item = list.substr(0, end);
    if (!item.empty()) items.push_back(text::AsciiLower(item));
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return items;
}

// `pattern` with "*" for any run of characters, against the whole (lower-case) text.
bool Matches(std::string_view pattern, std::string_view text) {
  // A greedy match that backtracks to the last "*" on a mismatch; "*.com" against "a.com" fails at
  // 'a', retries from the next character, then matches ".com". Letters are compared exactly, so
  // callers pass lower-cased text.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool Bypassed(std::string_view bypass, const std::string& host) {
  for (std::string pattern : Items(bypass, "; \t\r\n,")) {
    if (pattern == "<local>") {
      // Names without a dot: hosts of the local network.
      if (host.find_first_of(".:") == std::string::npos) return true;
      continue;
    }
    const std::size_t scheme_end = pattern.find("://");
    if (scheme_end != std::string::npos) pattern.erase(0, scheme_end + 3);
    if (Matches(pattern, host)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> ProxyForUrl(const SystemProxy& settings, std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  // Without "://" the URL is not parsed and no proxy is given.
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string scheme = text::AsciiLower(url.substr(0, scheme_end));
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  std::string_view host_part;
  if (!authority.empty() && authority.front() == '[') {
    // A bracketed IPv6 host such as "[::1]:8080" yields "::1"; other hosts are cut at the port.
    host_part = authority.substr(1, authority.find(']') - 1);
  } else {
    host_part = authority.substr(0, authority.find(':'));
  }
  const std::string host = text::AsciiLower(host_part);

  std::optional<std::string> chosen;
  std::optional<std::string> generic;
  for (const std::string& entry : Items(settings.proxy, "; \t\r\n")) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      if (!generic) generic = entry;
    } else if (!chosen && entry.substr(0, equals) == scheme) {
      chosen = entry.substr(equals + 1);
    }
  }
  if (!chosen) chosen = generic;
  // An entry such as "https=" gives an empty proxy, read as no proxy.
  if (!chosen || chosen->empty()) return std::nullopt;
  // The empty string, unlike nullopt, says a proxy was set but this host goes direct.
  if (Bypassed(settings.bypass, host)) return std::string();
  return chosen->find("://") == std::string::npos ? "http://" + *chosen : *chosen;
}

std::optional<std::string> SystemProxyForUrl(std::string_view url) {
  const std::optional<SystemProxy> settings = ReadSystemProxy();
  // With no readable settings there is no proxy.
  if (!settings) return std::nullopt;
  return ProxyForUrl(*settings, url);
}

}  // namespace kova::updater
