/*
 * Answers fetches from an in-memory file map. Each call first honours cancellation and logs the
 * path under the mutex. It then fails as the current mode says, or serves a copy of the bytes
 * after checking their size.
 */
#include "testkit/release/memory_host.h"

#include "updater/documents/updater_errors.h"

namespace kova::testkit {

std::vector<std::uint8_t> MemoryHost::FetchAsync(std::string_view path, std::int64_t cap,
                                                 std::optional<std::int64_t> expected,
                                                 const CancelToken& token) {
  token.ThrowIfCancelled();
  {
    std::lock_guard lock(mu_);
    // Logged before any failure, so refused and unreachable requests are counted too.
    asked_.emplace_back(path);
  }
  const std::string target = base_url_ + std::string(path);
  switch (mode_.load()) {
    case Mode::kDown:
      throw updater::HostUnreachableException(target + ": cannot reach the host: refused");
    case Mode::kRefuse:
      throw updater::RefusedException(target + ": HTTP 500 from the host");
    case Mode::kServe:
      break;
  }
  // files_ is only set in the constructor, so the lookup takes no lock.
  const auto it = files_.find(std::string(path));
  if (it == files_.end()) throw updater::RefusedException(target + ": HTTP 404 from the host");
  // An answer longer than cap, or one whose length differs from expected, is refused; for example,
  // 10 bytes with cap 8 fail.
  if (static_cast<std::int64_t>(it->second.size()) > cap ||
      (expected && *expected != static_cast<std::int64_t>(it->second.size()))) {
    throw updater::RefusedException(target + ": the answer has an unexpected length");
  }
  return {it->second.begin(), it->second.end()};
}

std::vector<std::string> MemoryHost::Asked() const {
  std::lock_guard lock(mu_);
  return asked_;
}

std::size_t MemoryHost::AskedCount() const {
  std::lock_guard lock(mu_);
  return asked_.size();
}

}  // namespace kova::testkit
