// The installed-release record and the pin: the parts of LocalState that need the signed
// manifest.
#include <exception>

#include "updater/documents/manifest.h"
#include "updater/documents/stream_id.h"
#include "updater/documents/updater_errors.h"
#include "updater/state/file_util.h"
#include "updater/state/local_state.h"

namespace kova::updater {

// The record is written before the floor rises and the pin moves, so a failed write leaves both
// untouched, and floor and pin only follow a record that reached disk.
void LocalState::SaveInstalled(const SignedRelease& release) {
  FileUtil::WriteAtomic(InstalledPath(),
                        InstalledRecord{stream_, release.signature, release.bytes}.Format());
  RaiseReleaseFloor(release.manifest.Version());
  SaveReleasePin(release);
}

// No record file gives none; a malformed record, a manifest that fails verification under
// release_keys, or a stream mismatch each throw RefusedException.
std::optional<SignedRelease> LocalState::LoadInstalled(
    const KeyRing& release_keys, std::optional<std::string>* record_stream) const {
  if (!files::Exists(InstalledPath())) return std::nullopt;
  const std::optional<InstalledRecord> record = ReadRecord();
  if (!record) throw RefusedException("the installed release record is malformed");
  // Set before verification, so the caller learns the recorded stream even when the checks below
  // throw.
  if (record_stream != nullptr) *record_stream = record->stream;
  std::optional<SignedRelease> release;
  try {
    release = SignedRelease::Verify(record->manifest, record->signature, release_keys);
  } catch (const RefusedException& e) {
    throw RefusedException("the installed release does not verify: " + e.Message(),
                           std::current_exception());
  }
  // The stream stored beside the manifest is not covered by the signature, so it must equal the
  // signed manifest's own stream.
  if (release->manifest.Stream() != record->stream) {
    throw RefusedException("the installed release record names " + DescribeStream(record->stream) +
                           ", but its release is " + DescribeStream(release->manifest.Stream()) +
                           "'s");
  }
  return release;
}

void LocalState::SaveReleasePin(const SignedRelease& release) {
  SavePin(release.manifest.Version(), release.sha256);
}

}  // namespace kova::updater
