// Test-only: the SIDs of the accounts that the folder-protection tests give rights to: the user
// who runs the launcher, another account, and an account since deleted.
#pragma once

#include <string_view>

namespace kova::acl {

inline constexpr std::string_view kUser = "S-1-5-21-100-200-300-1001";
inline constexpr std::string_view kOther = "S-1-5-21-100-200-300-1002";
inline constexpr std::string_view kGone = "S-1-5-21-100-200-300-1077";

}  // namespace kova::acl
