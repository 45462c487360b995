// A content or head host in memory for tests: serves a host tree's files without a network,
// counts what was asked, and can be switched to answer as a host that is down or refuses.
//
//   MemoryHost host("https://a/", tree.Files());
//   host.SetMode(MemoryHost::Mode::kDown);
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "updater/hosts/host_client.h"

namespace kova::testkit {

class MemoryHost : public updater::Host {
 public:
  enum class Mode { kServe, kDown, kRefuse };

  MemoryHost(std::string base_url, std::map<std::string, std::string> files)
      : base_url_(std::move(base_url)), files_(std::move(files)) {}

  const std::string& BaseUrl() const override { return base_url_; }
  std::vector<std::uint8_t> FetchAsync(std::string_view path, std::int64_t cap,
                                       std::optional<std::int64_t> expected,
                                       const CancelToken& token) override;

  void SetMode(Mode mode) { mode_ = mode; }
  // Paths asked for, in order.
  std::vector<std::string> Asked() const;
  std::size_t AskedCount() const;

 private:
  std::string base_url_;
  std::map<std::string, std::string> files_;
  std::atomic<Mode> mode_{Mode::kServe};
  mutable std::mutex mu_;
  std::vector<std::string> asked_;
};

}  // namespace kova::testkit
