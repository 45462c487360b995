// What the rest of the launcher sees of the updater: its options, the progress it reports, the
// results of an update run, a pre-install and a head check.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "updater/documents/head.h"
#include "updater/documents/manifest.h"
#include "updater/documents/public_key.h"
#include "updater/documents/world_list.h"

namespace kova::updater {

// The stages of a run, in the order a run passes them.
enum class UpdateStage {
  Local = 0,
  Head = 1,
  Manifest = 2,
  Check = 3,
  Quarantine = 4,
  Download = 5,
  Apply = 6,
};
std::string_view NameOf(UpdateStage stage);

// A field a stage does not use is 0.
struct UpdateProgress {
  UpdateStage Stage = UpdateStage::Local;
  std::int32_t Done = 0;
  std::int32_t Total = 0;
  std::int64_t FetchedBytes = 0;
  std::int64_t BytesDone = 0;
  std::int64_t BytesTotal = 0;
};

struct UpdaterOptions {
  using Seconds = std::chrono::seconds;

  UpdaterOptions(std::string client_folder, std::string state_folder, TrustRoots trust,
                 std::vector<std::string> head_hosts, std::vector<std::string> content_hosts)
      : ClientFolder(std::move(client_folder)),
        StateFolder(std::move(state_folder)),
        Trust(std::move(trust)),
        HeadHosts(std::move(head_hosts)),
        ContentHosts(std::move(content_hosts)) {}

  std::string ClientFolder;
  std::string StateFolder;  // never the client folder nor inside it
  TrustRoots Trust;
  std::vector<std::string> HeadHosts;
  std::vector<std::string> ContentHosts;

  // Now as Unix seconds.
  std::function<std::int64_t()> Clock = DefaultClock;
  // Uniform integers below the bound; picks the spot-checked chunks.
  std::function<std::int64_t(std::int64_t)> Random = DefaultRandom();
  // Both are called from several worker threads at once.
  std::function<void(const UpdateProgress&)> Progress;
  std::function<void(const std::string&)> Log;
  std::optional<std::string> PackPath;
  std::optional<std::string> Stream;
  std::optional<std::string> Channel;
  std::int64_t MinRate = 65'536;
  std::int32_t SpotChecks = 3;
  std::int32_t Parallelism = 4;
  std::chrono::milliseconds HostTimeout = Seconds(30);
  std::chrono::milliseconds HeadGrace = Seconds(10);
  std::chrono::milliseconds ChunkBackoff = Seconds(1);
  std::chrono::milliseconds ChunkBudget = Seconds(120);
  // Tests only: a PEM file that replaces the system's trust store for every host.
  std::string CaFile;

  static std::int64_t DefaultClock();
  static std::function<std::int64_t(std::int64_t)> DefaultRandom();
};

enum class UpdateOutcome { UpToDate = 0, Updated = 1, Repaired = 2, Killed = 3 };
std::string_view NameOf(UpdateOutcome outcome);

enum class PreInstallOutcome {
  NothingNamed = 0,
  Ignored = 1,
  Refused = 2,
  Unreachable = 3,
  NoSpace = 4,
  Staged = 5,
  AlreadyStaged = 6,
};
std::string_view NameOf(PreInstallOutcome outcome);

struct PreInstallResult {
  PreInstallResult(PreInstallOutcome outcome, std::string reason)
      : Reason(std::move(reason)), Outcome(outcome) {}

  std::string Reason;
  std::int64_t FetchedBytes = 0;
  PreInstallOutcome Outcome;
  std::int32_t FilesStaged = 0;
  std::int32_t FetchedChunks = 0;
  std::int32_t LocalHits = 0;
  std::optional<std::int64_t> Version;
};

class HeadCheck {
 public:
  HeadCheck(std::optional<updater::Head> head, std::optional<std::string> problem, bool unreachable)
      : head_(std::move(head)), problem_(std::move(problem)), unreachable_(unreachable) {}
  const std::optional<updater::Head>& Head() const noexcept { return head_; }
  const std::optional<std::string>& Problem() const noexcept { return problem_; }
  bool Unreachable() const noexcept { return unreachable_; }

 private:
  std::optional<updater::Head> head_;
  std::optional<std::string> problem_;
  bool unreachable_;
};

// How progress and notes leave the updater. Reports of one run never go back: a report of an
// earlier stage, or of the same stage with fewer files, bytes or fetched bytes than one already
// handed on, is dropped.
class Reporter {
 public:
  explicit Reporter(const UpdaterOptions& options)
      : progress_(options.Progress), log_(options.Log) {}

  void Report(UpdateStage stage, std::int32_t done, std::int32_t total, std::int64_t fetched,
              std::int64_t bytes_done, std::int64_t bytes_total) const;
  void Note(const std::string& text) const {
    if (log_) log_(text);
  }

 private:
  std::function<void(const UpdateProgress&)> progress_;
  std::function<void(const std::string&)> log_;
  mutable std::mutex mu_;
  mutable std::optional<UpdateProgress> last_;
};

}  // namespace kova::updater
