// Absolute web links: a strict reader and the normalised form links are compared in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kova::core {

class WebLink {
 public:
  enum class HostKind { kNone, kDns, kIpv4, kIpv6, kOther };

  // None for a relative link and for any text outside the URI grammar (blanks, characters outside
  // printable ASCII, bad escapes, a port that is not a number up to 65535).
  static std::optional<WebLink> Parse(std::string_view text);

  const std::string& Scheme() const { return scheme_; }  // lower case
  bool HasUserInfo() const { return has_user_info_; }
  HostKind Host() const { return host_kind_; }
  // The host as written (a DNS name in the case the link gives it).
  const std::string& HostName() const { return host_; }
  // The port written in the link, or the scheme's default one; -1 when neither is known.
  int Port() const;
  bool IsDefaultPort() const;

  // Scheme and host in lower case, the default port left out, "/" for an empty web path, escapes
  // of unreserved characters decoded and the others in upper case, dot segments removed.
  std::string Normalised() const;

 private:
  std::string scheme_;
  bool has_authority_ = false;
  bool has_user_info_ = false;
  std::string user_info_;
  std::string host_;
  HostKind host_kind_ = HostKind::kNone;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace kova::core
