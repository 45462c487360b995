// What one update run did, for the view model to show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "updater/client/client_checker.h"
#include "updater/documents/head.h"
#include "updater/documents/manifest.h"
#include "updater/documents/world_list.h"
#include "updater/hosts/updater_options.h"

namespace kova::updater {

struct UpdateResult {
  std::optional<updater::Head> Head;       // the head this run accepted
  std::optional<std::string> HeadProblem;  // why no head or no fresh release was used
  std::optional<SignedRelease> Release;    // installed at the end; none when killed
  std::optional<WorldList> Worlds;
  std::optional<std::string> WorldsProblem;
  std::optional<CheckReport> Check;  // the run's folder check; none when no check ran
  std::vector<std::string> Written;
  std::vector<std::string> Removed;
  std::vector<std::string> Quarantined;
  std::optional<std::string> QuarantineFolder;
  std::vector<std::string> Notices;  // sentences for the player's attention
  std::int64_t FetchedBytes = 0;
  UpdateOutcome Outcome = UpdateOutcome::UpToDate;
  std::int32_t FetchedChunks = 0;
  std::int32_t CacheHits = 0;
  std::int32_t LocalHits = 0;
  std::int32_t AlreadyStaged = 0;
  std::int32_t Adopted = 0;
  std::int32_t PackHits = 0;
  bool HostsUnreachable = false;
  std::optional<std::int64_t> InstalledVersion;
};

}  // namespace kova::updater
