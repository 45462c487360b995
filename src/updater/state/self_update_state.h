// Every file of the launcher's own self-update, in the folder "self-update" of the folder the
// caller names: the lock that keeps two launcher processes of the user from updating at once,
// the staged executable and the signed pointer it came from, the started and quarantine floors,
// one start marker per launcher version that reached its main window, the list of quarantined
// versions and the trial journal of a swap. Nothing is cached: each call reads or writes its
// file on the spot, so several objects and processes can share the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "updater/state/self_update_trial.h"

namespace kova::updater {

class LauncherPointer;

class SelfUpdateState {
 public:
  using Path = std::filesystem::path;

  static constexpr std::uint64_t kPointerRecordCap = 131'136;  // 2 x 64 KiB + 64
  static constexpr std::uint64_t kTrialCap = 1'024;
  static constexpr std::size_t kMaxReasonLength = 300;

  struct StagedPointer {
    std::string body;       // "launcher/pointer.json"
    std::string signature;  // "launcher/pointer.sig"
  };

  // Folder = the given folder made absolute, then "self-update"; created when missing.
  explicit SelfUpdateState(const Path& folder);

  const Path& Folder() const noexcept { return folder_; }
  Path StagedDirectory() const { return folder_ / "staged"; }

  // The self-update lock, or none when another process holds it or it cannot be opened.
  std::optional<files::LockFile> TryLock() const;

  // A floor file longer than 64 bytes throws the capped read's RefusedException.
  std::int64_t LoadStartedFloor() const;
  std::int64_t LoadQuarantineFloor() const;
  // The greatest of the running version, the started floor - 1 and the quarantine floor.
  std::int64_t Floor(std::int64_t running_version) const;
  // RefusedException "launcher pointer: <detail>" unless offered lies above Floor(running) and
  // at most 1000 above it.
  void CheckVersion(std::int64_t running_version, std::int64_t offered_version) const;

  void RaiseStartedFloor(std::int64_t version);
  // Raises the quarantine floor, then appends "<version> <sha256> <clean reason>\n".
  void Quarantine(std::int64_t version, std::string_view sha256, std::string_view reason);
  std::vector<std::string> QuarantineLog() const;
  bool IsQuarantined(std::int64_t version) const;
  // Every character outside 0x20..0x7E becomes a blank; cut at 300 characters.
  static std::string Clean(std::string_view reason);

  void WriteMarker(std::int64_t version);
  bool HasMarker(std::int64_t version) const;

  Path StagedExePath(const LauncherPointer& pointer) const;
  Path StagedExePath(std::int64_t version, std::string_view launcher_sha256) const;
  void SaveStagedPointer(std::string_view body, std::string_view signature);
  // None when missing or malformed; input/output failures other than the capped read's pass.
  std::optional<StagedPointer> ReadStagedPointer() const;
  static std::optional<StagedPointer> ParseStagedPointer(std::string_view bytes);
  void ClearStaged();
  static void TryDelete(const Path& path) noexcept;

  std::optional<SelfUpdateTrial> LoadTrial() const;
  bool TrialIsDamaged() const;
  void SaveTrial(const SelfUpdateTrial& trial);
  void ClearTrial();

 private:
  Path PointerRecordPath() const { return StagedDirectory() / "pointer.record"; }
  Path TrialPath() const { return folder_ / "trial"; }

  Path folder_;
};

}  // namespace kova::updater
