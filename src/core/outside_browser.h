// Opens an outside link in the player's default browser, but only one of the channel's links.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/web_link.h"

namespace kova::core {

class OutsideBrowser {
 public:
  using Starter = std::function<void(const std::string& link)>;

  // True when the link was allowed and handed to the browser; never throws.
  static bool Open(std::string_view link);
  // One of the six links of one of the seven languages, in its normalised form.
  static bool Allowed(std::string_view link);
  // https, no user information, a DNS host name and the default port.
  static bool IsPlainHttps(const WebLink& link);
  // Asks the system to open the link in the default browser; the started process is not kept.
  static void StartBrowser(const std::string& link);

  // The starter Open uses (StartBrowser unless a test replaced it); returns the earlier one.
  static Starter ReplaceStarter(Starter starter);
};

}  // namespace kova::core
