// The host clients of one updater operation, built from its options in list order and closed
// when the operation ends.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "updater/hosts/host_client.h"
#include "updater/hosts/updater_options.h"

namespace kova::updater {

class UpdaterHosts {
 public:
  // Head hosts get the options' MinRate as their speed floor, content hosts `content_min_rate`.
  UpdaterHosts(const UpdaterOptions& options, std::int64_t content_min_rate);

  // The speed floor of one content host while `Parallelism` of them download at once.
  static std::int64_t SharedContentRate(const UpdaterOptions& options) {
    return std::max<std::int64_t>(1, options.MinRate / std::max(1, options.Parallelism));
  }

  std::vector<Host*> Heads() const { return Pointers(heads_); }
  std::vector<Host*> Contents() const { return Pointers(contents_); }

 private:
  static std::vector<Host*> Pointers(const std::vector<std::unique_ptr<HostClient>>& hosts);
  std::vector<std::unique_ptr<HostClient>> heads_;
  std::vector<std::unique_ptr<HostClient>> contents_;
};

}  // namespace kova::updater
