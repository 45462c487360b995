// The stage's record: the signed manifest and signature of the release being staged.
#include "base/errors.h"
#include "base/path_text.h"
#include "updater/documents/manifest.h"
#include "updater/documents/updater_errors.h"
#include "updater/state/file_util.h"
#include "updater/state/next_stage.h"

namespace kova::updater {

namespace {

constexpr std::string_view kRecordName = "release.json";
constexpr std::string_view kSignatureName = "release.sig";

}  // namespace

// The set of hashes a release's files need, with duplicates folded; Replace and Resume pass it to
// Prepare as the files to keep.
NextStage::ShaSet NextStage::FileHashesOf(const SignedRelease& release) {
  ShaSet hashes;
  for (const FileEntry& file : release.manifest.Files()) hashes.insert(file.sha256);
  return hashes;
}

std::optional<SignedRelease> NextStage::Load(const KeyRing& release_keys, std::string* problem) {
  std::string ignored;
  // With a null problem, messages go to a local and are discarded.
  std::string& said = problem != nullptr ? *problem : ignored;
  said.clear();
  if (!Exists()) return std::nullopt;
  // A link or file at the stage path is removed without reading anything through it.
  if (!IsRealFolder(folder_)) {
    said = "the pre-install stage " + Utf8Of(folder_) + " is not a real folder; removed";
    Remove(folder_);
    return std::nullopt;
  }
  std::string why;
  try {
    const Path record = folder_ / kRecordName;
    const Path signature = folder_ / kSignatureName;
    // Both must be regular files, so a record reached through a link is never read.
    if (!IsRegularFile(record) || !IsRegularFile(signature)) {
      throw RefusedException("its record is missing");
    }
    const std::string bytes = FileUtil::ReadCapped(record, kRecordCap, "pre-install record");
    const std::string sig = FileUtil::ReadCapped(signature, kSignatureCap, "pre-install signature");
    return SignedRelease::Verify(bytes, sig, release_keys);
  } catch (const RefusedException& e) {
    why = e.Message();
  } catch (const IOException& e) {
    why = e.Message();
  } catch (const UnauthorizedAccessException& e) {
    why = e.Message();
  }
  // Any refusal or input/output failure drops the whole stage, downloaded files included.
  said = "the pre-install stage was dropped: " + why;
  Drop();
  return std::nullopt;
}

void NextStage::Replace(const SignedRelease& release) {
  // Ready files the new release shares with the old one are kept; the rest are removed.
  Prepare(FileHashesOf(release));
  // The signature goes first and comes back last: a stage cut off in between has no record.
  DeleteFile(folder_ / kSignatureName);
  // A stop before the signature is written back leaves Load with no signature file, so it drops
  // the stage as having no record.
  FileUtil::WriteAtomic(folder_ / kRecordName, release.bytes);
  FileUtil::WriteAtomic(folder_ / kSignatureName, release.signature);
}

void NextStage::Resume(const SignedRelease& release) { Prepare(FileHashesOf(release)); }

}  // namespace kova::updater
