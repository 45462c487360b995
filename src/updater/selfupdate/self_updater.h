// The launcher's own update check: races the content hosts for the signed launcher pointer and,
// when it names a newer launcher, downloads that executable chunk by chunk into the self-update
// "staged" folder, verifies the whole file and records the pointer beside it. The swap itself
// happens at the next start (SelfUpdateApplier).
//
//   SelfUpdateOptions options(state_dir, trust, {"https://cdn1/", "https://cdn2/"}, 41);
//   SelfUpdateCheck check = SelfUpdater::CheckAsync(options, token);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/timer_service.h"
#include "updater/documents/launcher_pointer.h"
#include "updater/documents/public_key.h"
#include "updater/hosts/host_client.h"

namespace kova::updater {

class SelfUpdateState;

struct SelfUpdateProgress {
  std::int64_t done = 0;      // decoded bytes of the executable so far; never decreases
  std::int64_t total = 0;     // the executable's size
  std::int64_t received = 0;  // network bytes, retries and failed attempts included
  bool operator==(const SelfUpdateProgress&) const = default;
};

struct SelfUpdateOptions {
  SelfUpdateOptions(std::filesystem::path per_user_dir, TrustRoots trust,
                    std::vector<std::string> content_hosts, std::int64_t running_version)
      : per_user_dir(std::move(per_user_dir)),
        trust(std::move(trust)),
        content_hosts(std::move(content_hosts)),
        running_version(running_version) {}

  std::filesystem::path per_user_dir;
  TrustRoots trust;
  std::vector<std::string> content_hosts;
  std::int64_t running_version;
  // Called under the progress counter's lock: must be quick and must not call back.
  std::function<void(const SelfUpdateProgress&)> progress;
  std::int64_t min_rate = 65'536;
  Duration host_timeout = std::chrono::seconds(30);
  Duration chunk_backoff = std::chrono::seconds(1);
  Duration chunk_budget = std::chrono::seconds(120);
  Duration pointer_grace = std::chrono::seconds(10);
  // Drives the grace and the chunk retries; none: a service over the real clock per check.
  TimerService* timers = nullptr;
  // Tests only: the PEM file that replaces the system's trust store for the host clients.
  std::string ca_file;

  SelfUpdateOptions With(std::function<void(const SelfUpdateProgress&)> new_progress) const {
    SelfUpdateOptions copy = *this;
    copy.progress = std::move(new_progress);
    return copy;
  }
};

enum class SelfUpdateOutcome {
  UpToDate = 0,
  Staged = 1,
  AlreadyStaged = 2,
  Refused = 3,
  Unreachable = 4,
  Busy = 5,
};
std::string_view NameOf(SelfUpdateOutcome outcome);

struct SelfUpdateCheck {
  SelfUpdateOutcome outcome = SelfUpdateOutcome::UpToDate;
  std::optional<LauncherPointer> pointer;  // for Staged and AlreadyStaged
  std::string source;                      // base URL of the host whose pointer was used
  std::string message;                     // the refusal or failure sentence
};

class SelfUpdater {
 public:
  SelfUpdater() = delete;

  static constexpr std::int64_t kPointerCap = 65'536;

  // A verified pointer and where it came from.
  struct Found {
    LauncherPointer pointer;
    std::string body;
    std::string signature;
    std::string source;
  };

  // The byte counter of one download (decoded bytes held within the current chunk).
  class ReceivedCount {
   public:
    ReceivedCount(std::int64_t total, std::function<void(const SelfUpdateProgress&)> progress);
    void Begin(std::int64_t raw_size);
    void Add(std::int64_t bytes);
    void End();

   private:
    void Tell(std::int64_t done);  // with mu_ held

    std::mutex mu_;
    const std::int64_t total_;
    const std::function<void(const SelfUpdateProgress&)> progress_;
    std::int64_t done_base_ = 0;
    std::int64_t limit_ = 0;
    std::int64_t chunk_bytes_ = 0;
    std::int64_t reported_ = 0;
    std::int64_t received_total_ = 0;
    std::int64_t last_received_ = 0;
  };

  // Throws ArgumentException "at least one content host", a host URL's own refusal,
  // OperationCancelled, and local input/output failures; every other end is a result.
  static SelfUpdateCheck CheckAsync(const SelfUpdateOptions& options, const CancelToken& token);

  // The best verified pointer of all hosts, or none when it is not newer than what runs here.
  // Waits for every host. Throws RefusedException, HostUnreachableException or
  // OperationCancelled.
  static std::optional<Found> FetchPointerAsync(const std::vector<Host*>& hosts,
                                                const SelfUpdateOptions& options,
                                                const SelfUpdateState& state,
                                                const CancelToken& token);
  static Found FetchFromAsync(Host& host, const SelfUpdateOptions& options,
                              const CancelToken& token);

  // SHA-256 as 64 lower-case hex, or empty when the file or its folder is missing or the file
  // holds more than `cap` bytes.
  static std::string HashFile(const std::filesystem::path& path, std::int64_t cap);
  static void DropPartial(const std::filesystem::path& path);
};

}  // namespace kova::updater
