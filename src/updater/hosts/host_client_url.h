// The base URL of a head or content host: parsed, checked and brought into one canonical form.
#pragma once

#include <string>
#include <string_view>

namespace kova::updater {

// "https://host[:port]/path/" with the scheme and host in lower case, the default port dropped,
// dot segments removed and a closing "/". Throws ArgumentException for anything else: a scheme
// other than https (http only for a loopback host), no host, user information, a query or a
// fragment.
std::string NormaliseBase(std::string_view url);

// "localhost" in any letter case, an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1
// (without brackets).
bool IsLoopback(std::string_view host);

}  // namespace kova::updater
