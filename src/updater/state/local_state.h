// What the updater remembers about one client folder between runs, outside that folder: the
// installed release with its signature, the release floors, the head floor, the release pin,
// the art record, the chunk cache and the copy of the shared-folder marker. Floors and the pin
// only move upwards.
//
//   LocalState state(LocalState::ClientStateDirOf(state_folder, client), state_folder, stream);
//   state.RaiseReleaseFloor(manifest.Version());
//   if (auto raw = state.CacheGet(chunk)) ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "updater/documents/ordinal.h"
#include "updater/state/state_records.h"

namespace kova::updater {

class KeyRing;
struct ChunkEntry;
struct SignedRelease;

class LocalState {
 public:
  using Path = std::filesystem::path;

  static constexpr std::uint64_t kCacheEntryCap = 26'214'400;

  // Both folders are made full paths and created. Throws ArgumentException for a bad stream id.
  LocalState(const Path& client_state_dir, const Path& state_folder,
             std::optional<std::string> stream);

  // ArgumentException "the stream id <stream> is not 1-32 of a-z, 0-9, - (not starting with -)".
  static void CheckStream(const std::optional<std::string>& stream);
  // "<state folder>/clients/<first 32 characters of the client key>".
  static Path ClientStateDirOf(const Path& state_folder, const Path& client_folder);

  const Path& ClientDir() const noexcept { return client_dir_; }
  const Path& StateDir() const noexcept { return state_dir_; }
  const std::optional<std::string>& Stream() const noexcept { return stream_; }

  // The installed release.
  Path InstalledPath() const { return client_dir_ / "installed.release"; }
  // Writes the record, then raises the release floors and the pin to the release.
  void SaveInstalled(const SignedRelease& release);
  // None when there is no record. RefusedException when the record is malformed, does not
  // verify, or belongs to another stream than its manifest.
  std::optional<SignedRelease> LoadInstalled(const KeyRing& release_keys,
                                             std::optional<std::string>* record_stream) const;
  // SHA-256 of the record's manifest bytes; empty when there is no readable record.
  std::string InstalledSha256OnDisk() const;
  // None when the record is missing, too large or malformed; input/output failures pass.
  std::optional<InstalledRecord> ReadRecord() const;
  static std::string MagicOf(const std::optional<std::string>& stream) {
    return InstalledRecord::MagicOf(stream);
  }

  // Release floors: per client and shared by every client of the user.
  void RaiseReleaseFloor(std::int64_t version);
  std::int64_t LoadReleaseFloor() const;
  std::int64_t LoadMachineReleaseFloor() const;

  // The head floor: the issued time of the newest accepted head.
  void SaveMinIssued(std::int64_t issued);
  std::int64_t LoadMinIssued() const;
  static std::int64_t PeekMinIssued(const Path& state_folder,
                                    const std::optional<std::string>& stream);

  // The manifest bytes installed for a version; never moves to a lower version.
  void SaveReleasePin(const SignedRelease& release);
  void SavePin(std::int64_t version, std::string_view sha256);
  std::optional<std::string> LoadReleasePin(std::int64_t version) const;

  void SaveArtRecord(const ArtRecord& record);
  ArtRecord LoadArtRecord() const;

  // The chunk cache: one zstd frame per protect-tier chunk, named by its raw SHA-256.
  std::optional<std::vector<std::uint8_t>> CacheGet(const ChunkEntry& chunk) const;
  void CachePrune(const std::set<std::string, std::less<>>& keep) const;
  // ArgumentException unless raw_sha256 is 64 lower-case hex.
  Path CachePath(std::string_view raw_sha256) const;

  // The copy of the shared-folder marker.
  void SaveShared(std::string_view bytes);
  std::optional<OrdinalSet> LoadShared() const;
  Path SharedPath() const { return client_dir_ / "shared-folder"; }

 private:
  static Path PerStream(const Path& folder, const std::optional<std::string>& stream,
                        std::string_view name);
  std::optional<ReleasePin> ReadPin() const;

  Path client_dir_;
  Path state_dir_;
  std::optional<std::string> stream_;
};

}  // namespace kova::updater
