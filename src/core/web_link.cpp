/*
 * Reads absolute links strictly and rebuilds them in a normal form for comparison. Parse checks
 * the characters, splits off the fragment, then the query, then an authority after "//", and keeps
 * what is left as the path. It rejects any part whose characters or escapes fall outside what
 * Allowed accepts for that part. Normalised works only on the parsed parts: it decodes or
 * upper-cases escapes with NormaliseEscapes, drops dot segments from the path, and leaves out the
 * port when it equals the scheme's default. The helpers in the unnamed namespace are byte tests on
 * ASCII text and share no state.
 */
#include "core/web_link.h"

#include <vector>

#include "base/text.h"

namespace kova::core {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Characters of a component besides unreserved ones and escapes.
constexpr std::string_view kSubDelims = "!$&'()*+,;=";
constexpr std::string_view kPathExtra = ":@/";
constexpr std::string_view kQueryExtra = ":@/?";

bool Allowed(std::string_view part, std::string_view extra) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (c == '%') {
      // An escape needs two hex digits after the percent sign, so "%4" or a closing "%" rejects
      // the whole part; a valid escape is then skipped as a unit.
      if (i + 2 >= part.size() || !IsHexDigit(part[i + 1]) || !IsHexDigit(part[i + 2])) {
        return false;
      }
      i += 2;
    } else if (!IsUnreserved(c) && kSubDelims.find(c) == std::string_view::npos &&
               extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Escapes of unreserved characters decoded, the rest with upper-case digits.
std::string NormaliseEscapes(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') {
      out += part[i];
      continue;
    }
    // Relies on Parse having passed the part through Allowed; the two digits are read as hex, so
    // "%7e" becomes '~', which is unreserved and written as itself, while "%2f" becomes "%2F".
    const auto value =
        static_cast<char>(std::stoi(std::string(part.substr(i + 1, 2)), nullptr, 16));
    if (IsUnreserved(value)) {
      out += value;
    } else {
      out += '%';
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(part[i + 1])));
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(part[i + 2])));
    }
    i += 2;
  }
  return out;
}

// Keeps segments on a stack: ".." pops one (never past the root), "." is dropped, and a path that
// ends on either keeps a closing slash. Example: "/a/b/../c/." keeps a and c, and the closing "."
// adds a slash, giving "/a/c/".
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> kept;
  const bool absolute = !path.empty() && path[0] == '/';
  std::string_view rest = absolute ? path.substr(1) : path;
  bool closing_slash = false;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (segment == ".") {
      closing_slash = last;
    } else if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      closing_slash = last;
    } else {
      // Empty segments are kept, so "a//b" and a closing slash survive unchanged.
      kept.push_back(segment);
      closing_slash = false;
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  if (closing_slash && !out.ends_with('/')) out += '/';
  return out;
}

// A host of at most 253 characters in labels of 1 to 63 letters, digits, '-' or '_'. An empty
// label (leading or doubled dot) fails, a single closing dot passes, and a host of only digits and
// dots is not a DNS name.
bool IsDnsName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  bool digits_and_dots_only = true;
  std::size_t label = 0;
  for (const char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!IsAlpha(c) && !IsDigit(c) && c != '-' && c != '_') return false;
    if (!IsDigit(c)) digits_and_dots_only = false;
    if (++label > 63) return false;
  }
  return !digits_and_dots_only;
}

// Hosts of digits and dots are addresses (a number form such as "127.1" included), never names.
bool IsIpv4Like(std::string_view host) {
  if (host.empty()) return false;
  for (const char c : host) {
    if (!IsDigit(c) && c != '.') return false;
  }
  return true;
}

int DefaultPortOf(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return -1;
}

}  // namespace

std::optional<WebLink> WebLink::Parse(std::string_view text) {
  for (const char c : text) {
    // Rejects space, control bytes, DEL and any byte outside ASCII, whether char is signed or not.
    if (c <= 0x20 || c >= 0x7F) return std::nullopt;
  }
  WebLink link;
  const std::size_t colon = text.find(':');
  // The scheme runs to the first colon and must start with a letter, so a relative link such as
  // "/path" or "//host" gives none.
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(text[0])) return std::nullopt;
  for (const char c : text.substr(0, colon)) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  link.scheme_ = text::AsciiLower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  // The fragment is split off first, so a '?' after '#' stays in the fragment.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    link.fragment_ = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
    if (!Allowed(*link.fragment_, kQueryExtra)) return std::nullopt;
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    link.query_ = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
    if (!Allowed(*link.query_, kQueryExtra)) return std::nullopt;
  }
  if (rest.starts_with("//")) {
    link.has_authority_ = true;
    rest = rest.substr(2);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last '@' ends the user info, so "u@x@host" gives user info "u@x", which Allowed then
    // rejects because '@' is not among its extra characters.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      link.has_user_info_ = true;
      link.user_info_ = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
      if (!Allowed(link.user_info_, ":")) return std::nullopt;
    }
    std::string_view host = authority;
    std::string_view port;
    bool has_port = false;
    if (authority.starts_with('[')) {
      const std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host = authority.substr(0, close + 1);
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        has_port = true;
        port = after.substr(1);
      }
      // Only the text inside the brackets is checked, as hex digits, colons and dots; the stored
      // host keeps the brackets.
      for (const char c : host.substr(1, host.size() - 2)) {
        if (!IsHexDigit(c) && c != ':' && c != '.') return std::nullopt;
      }
      link.host_kind_ = HostKind::kIpv6;
    } else {
      // Outside brackets the last colon starts the port; "host:" sets has_port with an empty port,
      // which leaves port_ unset.
      if (const std::size_t port_colon = authority.rfind(':');
          port_colon != std::string_view::npos) {
        host = authority.substr(0, port_colon);
        has_port = true;
        port = authority.substr(port_colon + 1);
      }
      if (host.empty() || !Allowed(host, "")) return std::nullopt;
      // A host of only digits and dots is kIpv4 before any DNS test; a host that passes Allowed
      // but not IsDnsName, such as one with an escape, is kOther.
      link.host_kind_ = IsIpv4Like(host)  ? HostKind::kIpv4
                        : IsDnsName(host) ? HostKind::kDns
                                          : HostKind::kOther;
    }
    link.host_ = text::AsciiLower(host);
    if (has_port && !port.empty()) {
      // Five digits at most keeps value inside int before the range test: "99999" reaches the test
      // and fails, "65535" passes.
      if (port.size() > 5) return std::nullopt;
      int value = 0;
      for (const char c : port) {
        if (!IsDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
      }
      if (value > 65535) return std::nullopt;
      link.port_ = value;
    }
  }
  if (!Allowed(rest, kPathExtra)) return std::nullopt;
  link.path_ = std::string(rest);
  return link;
}

int WebLink::Port() const { return port_ ? *port_ : DefaultPortOf(scheme_); }

// True for a written port equal to the default, and for no written port under http or https; any
// other scheme has no default, so this is false for it.
bool WebLink::IsDefaultPort() const { return Port() != -1 && Port() == DefaultPortOf(scheme_); }

std::string WebLink::Normalised() const {
  std::string out = scheme_ + ":";
  // Escapes are decoded before dot segments are removed, so "%2e%2e" becomes ".." and is removed
  // like a written one.
  std::string path = RemoveDotSegments(NormaliseEscapes(path_));
  if (has_authority_) {
    out += "//";
    if (has_user_info_) out += NormaliseEscapes(user_info_) + "@";
    out += host_;
    if (port_ && !IsDefaultPort()) out += ":" + std::to_string(*port_);
    if (path.empty() && DefaultPortOf(scheme_) != -1) path = "/";
  }
  out += path;
  if (query_) out += "?" + NormaliseEscapes(*query_);
  if (fragment_) out += "#" + NormaliseEscapes(*fragment_);
  return out;
}

}  // namespace kova::core
