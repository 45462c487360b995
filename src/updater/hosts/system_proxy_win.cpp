#include <windows.h>
#include <winhttp.h>

#include "base/text.h"
#include "updater/hosts/system_proxy.h"

namespace kova::updater {
namespace {

// The text of a string the call allocated, which is freed here.
std::string TakeString(LPWSTR value) {
  if (value == nullptr) return {};
  std::string utf8 = text::Utf16ToUtf8(reinterpret_cast<const char16_t*>(value));
  GlobalFree(value);
  return utf8;
}

}  // namespace

std::optional<SystemProxy> ReadSystemProxy() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
  SystemProxy settings;
  TakeString(config.lpszAutoConfigUrl);  // not followed
  settings.proxy = TakeString(config.lpszProxy);
  settings.bypass = TakeString(config.lpszProxyBypass);
  return settings;
}

}  // namespace kova::updater
