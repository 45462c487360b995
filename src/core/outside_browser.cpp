/*
 * Opens a link in an outside browser only when it is plain https and, once normalised, equals one
 * of the links configured for some channel's texts. The function that does the opening is held
 * behind a mutex and can be swapped with ReplaceStarter. Open copies it under the lock and calls
 * it after the lock is released, so a slow browser start does not hold the lock.
 */
#include "core/outside_browser.h"

#include <mutex>
#include <optional>

#include "core/build_channel.h"

namespace kova::core {
namespace {

std::mutex starter_mutex;
// A function-local static, set to StartBrowser on first use.
OutsideBrowser::Starter& CurrentStarter() {
  static OutsideBrowser::Starter starter = &OutsideBrowser::StartBrowser;
  return starter;
}

}  // namespace

bool OutsideBrowser::IsPlainHttps(const WebLink& link) {
  return link.Scheme() == "https" && !link.HasUserInfo() &&
         link.Host() == WebLink::HostKind::kDns && link.IsDefaultPort();
}

bool OutsideBrowser::Allowed(std::string_view link) {
  try {
    const std::optional<WebLink> parsed = WebLink::Parse(link);
    if (!parsed || !IsPlainHttps(*parsed)) return false;
    // Links are compared in normalised form, so two spellings of the same link match.
    const std::string normalised = parsed->Normalised();
    for (const texts::Texts* texts : texts::Texts::All()) {
      const ChannelLinks links = TestConfig::Links(*texts);
      for (const std::string& allowed : links.All()) {
        if (normalised == allowed) return true;
      }
    }
  } catch (const std::exception&) {
    // A misconfigured build refuses every link.
  }
  return false;
}

bool OutsideBrowser::Open(std::string_view link) {
  try {
    if (!Allowed(link)) return false;
    Starter starter;
    {
      std::lock_guard lock(starter_mutex);
      starter = CurrentStarter();
    }
    // Allowed has already parsed this link, so the dereference holds. An exception from the
    // starter makes Open return false.
    starter(WebLink::Parse(link)->Normalised());
    return true;
  } catch (...) {
    return false;
  }
}

// The previous starter is returned, so a caller can put it back later.
OutsideBrowser::Starter OutsideBrowser::ReplaceStarter(Starter starter) {
  std::lock_guard lock(starter_mutex);
  std::swap(CurrentStarter(), starter);
  return starter;
}

}  // namespace kova::core
