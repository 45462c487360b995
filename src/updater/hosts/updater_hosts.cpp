/*
 * Builds one HostClient per head and per content base URL, in list order, each with the options'
 * timeout, its CA file and its own speed floor. Heads and Contents hand out non-owning pointers to
 * them.
 */
#include "updater/hosts/updater_hosts.h"

namespace kova::updater {

UpdaterHosts::UpdaterHosts(const UpdaterOptions& options, std::int64_t content_min_rate) {
  const auto add = [&](std::vector<std::unique_ptr<HostClient>>& list, const std::string& base,
                       std::int64_t min_rate) {
    list.push_back(std::make_unique<HostClient>(base, options.HostTimeout, options.CaFile));
    list.back()->SetMinRate(min_rate);
  };
  for (const auto& base : options.HeadHosts) add(heads_, base, options.MinRate);
  for (const auto& base : options.ContentHosts) add(contents_, base, content_min_rate);
}

// The pointers stay valid only while this UpdaterHosts, which owns the clients, lives.
std::vector<Host*> UpdaterHosts::Pointers(const std::vector<std::unique_ptr<HostClient>>& hosts) {
  std::vector<Host*> pointers;
  for (const auto& host : hosts) pointers.push_back(host.get());
  return pointers;
}

}  // namespace kova::updater
