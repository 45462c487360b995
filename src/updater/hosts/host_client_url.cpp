/*
 * Checks a host's base URL and brings it to one canonical form, and tells whether a host name is
 * loopback. NormaliseBase splits scheme, authority and path by hand: it rejects queries, fragments
 * and credentials, checks the host and path characters, parses bracketed IPv6 literals and caps
 * the port. It allows http only for loopback, then lower-cases the scheme and host, drops a
 * default port, resolves dot segments and ends the result with '/'. The helper parsers return
 * nullopt and never throw; only NormaliseBase throws ArgumentException.
 */
#include "updater/hosts/host_client_url.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "base/text.h"

namespace kova::updater {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked IsHex first; letters map from 'a' or 'A' to 10.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  return text::AsciiLower(c) - 'a' + 10;
}

bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) {
  static constexpr std::string_view kSubDelims = "!$&'()*+,;=";
  return kSubDelims.find(c) != std::string_view::npos;
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or part of a %XX escape.
bool IsWellFormed(std::string_view s, std::string_view extra) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // An escape needs two hex digits after the '%': in "a%4" the '%' at index 1 fails, since 1 +
      // 2 >= 3.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
      i += 2;
    } else if (!IsUnreserved(c) && !IsSubDelim(c) && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::optional<std::uint32_t> ParseIpv4(std::string_view s) {
  std::uint32_t value = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::size_t start = i;
    unsigned part = 0;
    while (i < s.size() && IsDigit(s[i]) && i - start < 3) part = part * 10 + (s[i++] - '0');
    if (i == start || part > 255) return std::nullopt;
    value = (value << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  // Anything after the fourth part, such as a port or a trailing dot, is refused.
  if (i != s.size()) return std::nullopt;
  return value;
}

// Eight 16-bit groups; "::" and a trailing dotted IPv4 part are understood.
std::optional<std::array<std::uint16_t, 8>> ParseIpv6(std::string_view s) {
  // Groups before a "::" go to `head`, groups after it to `tail`, and the zeros in between are
  // filled in at the end. For example, "fe80::1" gives head {0xfe80} and tail {1}, so out[0] is
  // 0xfe80 and out[7] is 1.
  std::vector<std::uint16_t> head, tail;
  bool gap = false;
  if (s.substr(0, 2) == "::") {
    gap = true;
    s.remove_prefix(2);
  }
  while (!s.empty()) {
    auto& groups = gap ? tail : head;
    const std::size_t colon = s.find(':');
    const std::string_view part = s.substr(0, colon);
    // A dotted IPv4 part is taken only as the last part and contributes two groups.
    if (colon == std::string_view::npos && part.find('.') != std::string_view::npos) {
      const auto v4 = ParseIpv4(part);
      if (!v4) return std::nullopt;
      groups.push_back(static_cast<std::uint16_t>(*v4 >> 16));
      groups.push_back(static_cast<std::uint16_t>(*v4 & 0xFFFF));
      s = {};
      break;
    }
    // An empty part comes from ":::" or a colon at the very start, and more than four hex digits
    // cannot fit a group.
    if (part.empty() || part.size() > 4) return std::nullopt;
    std::uint16_t group = 0;
    for (char c : part) {
      if (!IsHex(c)) return std::nullopt;
      group = static_cast<std::uint16_t>(group * 16 + HexValue(c));
    }
    groups.push_back(group);
    if (colon == std::string_view::npos) break;
    s.remove_prefix(colon + 1);
    if (s.empty()) return std::nullopt;  // a trailing single ':'
    if (s.front() == ':') {
      if (gap) return std::nullopt;
      gap = true;
      s.remove_prefix(1);
    }
  }
  const std::size_t count = head.size() + tail.size();
  // With a "::" at most 7 groups may be written, since the gap stands for at least one zero group;
  // "::" alone gives all zeros. Without a gap, exactly 8 groups are needed.
  if (gap ? count > 7 : count != 8) return std::nullopt;
  std::array<std::uint16_t, 8> out{};
  for (std::size_t i = 0; i < head.size(); ++i) out[i] = head[i];
  for (std::size_t i = 0; i < tail.size(); ++i) out[8 - tail.size() + i] = tail[i];
  return out;
}

// RFC 3986, section 5.2.4.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  // NormaliseBase calls this only with a non-empty path that starts at a '/'. "/a/b/../c/." gives
  // "/a/c/": ".." removes "b", and a final "." or ".." leaves an empty last segment, so the result
  // keeps its trailing '/'.
  std::size_t pos = 1;  // the path begins with "/"
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(pos, end - pos);
    const bool last = end == path.size();
    if (segment == "..") {
      if (!out.empty()) out.pop_back();
      if (last) out.push_back("");
    } else if (segment == ".") {
      if (last) out.push_back("");
    } else {
      out.push_back(segment);
    }
    pos = end + 1;
  }
  std::string result;
  for (const auto& segment : out) {
    result += '/';
    result += segment;
  }
  return result.empty() ? "/" : result;
}

[[noreturn]] void ThrowNotBase(std::string_view url) {
  throw ArgumentException("'" + std::string(url) +
                          "' is not an http(s) base URL without query, fragment or credentials");
}

}  // namespace

bool IsLoopback(std::string_view host) {
  if (text::EqualsIgnoreAsciiCase(host, "localhost")) return true;
  if (const auto v4 = ParseIpv4(host)) return (*v4 >> 24) == 127;
  if (const auto v6 = ParseIpv6(host)) {
    for (int i = 0; i < 7; ++i) {
      if ((*v6)[i] != 0) return false;
    }
    return (*v6)[7] == 1;
  }
  return false;
}

std::string NormaliseBase(std::string_view url) {
  // A '?' or '#' anywhere, the path included, makes the URL refused.
  if (url.find_first_of("?#") != std::string_view::npos) ThrowNotBase(url);
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) ThrowNotBase(url);
  const std::string scheme = text::AsciiLower(url.substr(0, colon));
  if (scheme != "https" && scheme != "http") ThrowNotBase(url);

  const std::string_view rest = url.substr(colon + 3);
  const std::size_t path_start = std::min(rest.find('/'), rest.size());
  const std::string_view authority = rest.substr(0, path_start);
  const std::string_view path = rest.substr(path_start);
  // A '@' in the authority would carry credentials.
  if (authority.find('@') != std::string_view::npos) ThrowNotBase(url);

  std::string_view host = authority;
  std::string_view port;
  bool bracketed = false;
  // In a bracketed IPv6 literal, only ":port" or nothing may follow the ']'.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) ThrowNotBase(url);
    host = authority.substr(1, close - 1);
    if (!ParseIpv6(host)) ThrowNotBase(url);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') ThrowNotBase(url);
    if (!after.empty()) port = after.substr(1);
    bracketed = true;
  } else if (const std::size_t p = authority.find(':'); p != std::string_view::npos) {
    host = authority.substr(0, p);
    port = authority.substr(p + 1);
  }
  // Bracketed hosts were already checked by ParseIpv6, so only plain hosts are matched against the
  // character set.
  if (host.empty() || (!bracketed && !IsWellFormed(host, ""))) ThrowNotBase(url);
  // Five digits at most keeps port_number far from overflow before the 65535 check. An empty port
  // ("h:") passes as 0 and is then dropped.
  if (port.size() > 5) ThrowNotBase(url);
  unsigned port_number = 0;
  for (char c : port) {
    if (!IsDigit(c)) ThrowNotBase(url);
    port_number = port_number * 10 + (c - '0');
  }
  if (port_number > 65535) ThrowNotBase(url);
  if (!IsWellFormed(path, ":@/")) ThrowNotBase(url);

  // This check comes after the syntax checks, so a malformed http URL gets the general message,
  // not this one.
  if (scheme == "http" && !IsLoopback(host)) {
    throw ArgumentException("plain http:// is only for a local test server; use https://");
  }

  std::string result = scheme + "://";
  result += bracketed ? "[" + text::AsciiLower(host) + "]" : text::AsciiLower(host);
  const unsigned default_port = scheme == "https" ? 443 : 80;
  if (!port.empty() && port_number != default_port) result += ":" + std::to_string(port_number);
  result += path.empty() ? "/" : RemoveDotSegments(path);
  // The trailing '/' is added so a relative path appended to the base lands under it.
  if (result.back() != '/') result += '/';
  return result;
}

}  // namespace kova::updater
