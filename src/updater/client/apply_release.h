// The apply step of an update run: makes the client folder equal to one target release. It
// checks the folder, works out what to write and what of the previous release must go, moves
// foreign files aside, adopts pre-installed files, checks free space, stages from chunks and
// swaps everything in with one transaction; then refreshes the art record and the chunk cache.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "updater/client/chunk_sources.h"
#include "updater/client/client_checker.h"
#include "updater/client/stage_files.h"
#include "updater/client/transaction.h"
#include "updater/client/update_result.h"
#include "updater/hosts/release_fetcher.h"
#include "updater/state/next_stage.h"

namespace kova::updater {

class Updater;

class ReleaseApplier {
 public:
  using FoldedSet = std::set<std::string, std::less<>>;

  // `shared_tops`: the player's top-level names when the folder is shared.
  ReleaseApplier(Updater& updater, std::optional<OrdinalSet> shared_tops)
      : updater_(updater), shared_tops_(std::move(shared_tops)) {}

  // `installed` is the release of the installed record whatever its stream; `stage` is given
  // only while the run holds the stage lock.
  void Apply(const SignedRelease& target, const SignedRelease* installed, bool installed_here,
             CheckMode mode, ReleaseFetcher& fetcher, NextStage* stage, UpdateResult& result,
             const CancelToken& token);

  // A real folder stands at the path, holding no link and only files that are leaving.
  bool FolderIsLeaving(const std::string& client_path, const FoldedSet& leaving) const;
  // The bytes staging will write: every replacement's size, except the first of each SHA-256
  // whose ready copy is already there.
  static std::int64_t StagingNeeded(const Transaction& txn,
                                    const std::vector<FileEntry>& replacements);
  static ArtRecord Prune(const ArtRecord& record, const Manifest& manifest);

 private:
  CheckReport CheckFolder(const Manifest& manifest, CheckMode mode, ArtRecord& art,
                          const CancelToken& token);
  void QuarantineUnknown(const Manifest& manifest, const CheckReport& report,
                         const FoldedSet& leaving, bool known, UpdateResult& result);
  ShaSet AdoptStaged(NextStage& stage, Transaction& txn,
                     const std::vector<FileEntry>& replacements);
  void EnsureSpace(std::int64_t needed, NextStage* stage);
  std::optional<ClientPack> OpenPack(UpdateResult& result) const;
  // Fills the protect-tier chunk cache from the files on disk where staging did not, flushes its
  // folder once when anything was written (`cached_while_staging` too) and prunes it.
  void RefreshProtectCache(const Manifest& manifest, bool cached_while_staging,
                           UpdateResult& result);
  void RecordWritten(const std::vector<FileEntry>& replacements, ArtRecord& art,
                     UpdateResult& result) const;

  Updater& updater_;
  std::optional<OrdinalSet> shared_tops_;
};

}  // namespace kova::updater
