/*
 * Keeps the launcher's self-update state in a "self-update" folder: a started floor and
 * per-version start markers, a quarantine floor with an appended log, a staged launcher pointer
 * and its executables, and a trial record. Version checks combine the running version, the started
 * floor less one and the quarantine floor, and refuse through KovaSign::CheckVersionStep.
 * WriteMarker records a start and then raises the started floor; Quarantine raises the quarantine
 * floor and then appends to the log. Both floors are NumberRecords that only rise and refuse an
 * over-cap file.
 */
#include "updater/state/self_update_state.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "base/errors.h"
#include "base/text.h"
#include "updater/documents/kova_sign.h"
#include "updater/documents/launcher_pointer.h"
#include "updater/documents/updater_errors.h"
#include "updater/state/file_util.h"
#include "updater/state/number_record.h"
#include "updater/state/state_records.h"

namespace kova::updater {

namespace {

constexpr std::string_view kStartedFloor = "started-floor";
constexpr std::string_view kQuarantineFloor = "quarantine-floor";
constexpr std::string_view kQuarantined = "quarantined";
constexpr std::string_view kPointerHeader = "kova-staged-launcher 1\n";
constexpr std::int64_t kMaxPointerSignature = 65'536;

using OverCap = NumberRecord::OverCap;

// Both not-found kinds count, whether the file itself or a folder on its path is absent.
bool IsMissing(const IOException& e) {
  return e.Kind() == IoError::kNotFound || e.Kind() == IoError::kPathNotFound;
}

}  // namespace

SelfUpdateState::SelfUpdateState(const Path& folder)
    : folder_(std::filesystem::absolute(folder) / "self-update") {
  files::CreateDirectories(folder_);
}

std::optional<files::LockFile> SelfUpdateState::TryLock() const {
  try {
    return files::LockFile::TryAcquire(folder_ / ".lock", files::LockRelease::kKeep);
  } catch (const IOException&) {
  } catch (const UnauthorizedAccessException&) {
  }
  // Any input/output or access failure reads as no lock, the same as a lock held by another
  // process.
  return std::nullopt;
}

std::int64_t SelfUpdateState::LoadStartedFloor() const {
  return NumberRecord::Load(folder_ / kStartedFloor, kStartedFloor, OverCap::kRefuses);
}

std::int64_t SelfUpdateState::LoadQuarantineFloor() const {
  return NumberRecord::Load(folder_ / kQuarantineFloor, kQuarantineFloor, OverCap::kRefuses);
}

std::int64_t SelfUpdateState::Floor(std::int64_t running_version) const {
  // Example: running version 10, started floor 12 and quarantine floor 9 give max(10, 11, 9) = 11.
  return std::max({running_version, LoadStartedFloor() - 1, LoadQuarantineFloor()});
}

void SelfUpdateState::CheckVersion(std::int64_t running_version,
                                   std::int64_t offered_version) const {
  const std::int64_t started = LoadStartedFloor();
  const std::int64_t quarantined = LoadQuarantineFloor();
  // Kept apart so that a refusal can be blamed on the quarantine when only the quarantine raised
  // the floor.
  const std::int64_t without_quarantine = std::max(running_version, started - 1);
  try {
    KovaSign::CheckVersionStep(std::max(without_quarantine, quarantined), offered_version);
  } catch (const RefusedException& refusal) {
    // Example: running 10, no started floor (0, so -1), quarantined 12, offered 12: 12 >= 12 and
    // 10 < 12, so the message names the quarantine; offered 9 fails 10 < 9 and keeps the step's
    // own message.
    const bool quarantine_decided =
        quarantined >= offered_version && without_quarantine < offered_version;
    const std::string detail =
        quarantine_decided ? "version " + std::to_string(offered_version) +
                                 " is at or below a launcher version that failed to start here (" +
                                 std::to_string(quarantined) + ", quarantined)"
                           : refusal.Message();
    throw RefusedException("launcher pointer: " + detail, std::current_exception());
  }
}

void SelfUpdateState::RaiseStartedFloor(std::int64_t version) {
  NumberRecord::Raise(folder_ / kStartedFloor, version, kStartedFloor, OverCap::kRefuses);
}

std::string SelfUpdateState::Clean(std::string_view reason) {
  const std::u16string units = text::Utf8ToUtf16(reason);
  std::string clean;
  for (const char16_t unit : units) {
    // Each UTF-16 unit becomes one character, printable ASCII kept and anything else a space, up
    // to kMaxReasonLength; so "a\nb" becomes "a b", and a character outside the Basic Multilingual
    // Plane, being two units, becomes two spaces.
    if (clean.size() == kMaxReasonLength) break;
    clean += unit >= 0x20 && unit <= 0x7E ? static_cast<char>(unit) : ' ';
  }
  return clean;
}

void SelfUpdateState::Quarantine(std::int64_t version, std::string_view sha256,
                                 std::string_view reason) {
  // The floor rises before the log line is appended, so a failed append still leaves the version
  // quarantined by the floor.
  NumberRecord::Raise(folder_ / kQuarantineFloor, version, kQuarantineFloor, OverCap::kRefuses);
  // Sha256 comes from this launcher's own hashing; cleaning it too keeps one line per entry.
  const std::string line =
      std::to_string(version) + " " + Clean(sha256) + " " + Clean(reason) + "\n";
  // Opened for append and created when missing; other readers may read the log while it is open.
  files::File file = files::File::Open(folder_ / kQuarantined, files::Access::kAppend,
                                       files::Disposition::kOpenAlways, files::Share::kRead);
  file.WriteAll(line);
  file.Flush();
}

std::vector<std::string> SelfUpdateState::QuarantineLog() const {
  std::string bytes;
  try {
    bytes = files::ReadFileCapped(folder_ / kQuarantined,
                                  std::numeric_limits<std::uint64_t>::max() - 1);
  } catch (const IOException& e) {
    // A missing log reads as empty; any other input/output failure passes to the caller.
    if (IsMissing(e)) return {};
    throw;
  }
  std::vector<std::string> lines;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // Splits at CR or LF and drops empty pieces, so CRLF endings leave no blank entries.
    const std::size_t end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

bool SelfUpdateState::IsQuarantined(std::int64_t version) const {
  // The trailing space keeps version 12 from matching a line for 123.
  const std::string prefix = std::to_string(version) + " ";
  const std::vector<std::string> lines = QuarantineLog();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.starts_with(prefix); });
}

void SelfUpdateState::WriteMarker(std::int64_t version) {
  // The marker file holds its own version in number-record form; the started floor then rises to
  // that version.
  FileUtil::WriteAtomic(folder_ / "started" / std::to_string(version),
                        NumberRecord::Format(version));
  RaiseStartedFloor(version);
}

bool SelfUpdateState::HasMarker(std::int64_t version) const {
  return files::Exists(folder_ / "started" / std::to_string(version));
}

SelfUpdateState::Path SelfUpdateState::StagedExePath(std::int64_t version,
                                                     std::string_view launcher_sha256) const {
  // The hash check keeps separators and ".." out of the "<version>-<hash>.exe" name.
  if (!IsLowerHexSha256(launcher_sha256)) {
    throw ArgumentException("the launcher hash " + std::string(launcher_sha256) +
                            " is not 64 lower-case hex");
  }
  return StagedDirectory() /
         (std::to_string(version) + "-" + std::string(launcher_sha256) + ".exe");
}

SelfUpdateState::Path SelfUpdateState::StagedExePath(const LauncherPointer& pointer) const {
  return StagedExePath(pointer.Version(), pointer.Sha256());
}

// Layout: the header line, the signature's byte length in decimal and a newline, the signature,
// then the body. For a 3-byte signature "abc" and the body "B", the record ends in "3\nabcB".
void SelfUpdateState::SaveStagedPointer(std::string_view body, std::string_view signature) {
  std::string bytes(kPointerHeader);
  bytes += std::to_string(signature.size());
  bytes += '\n';
  bytes += signature;
  bytes += body;
  FileUtil::WriteAtomic(PointerRecordPath(), bytes);
}

std::optional<SelfUpdateState::StagedPointer> SelfUpdateState::ParseStagedPointer(
    std::string_view bytes) {
  if (!bytes.starts_with(kPointerHeader)) return std::nullopt;
  bytes.remove_prefix(kPointerHeader.size());
  const std::size_t end = bytes.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const std::optional<std::int64_t> length = ParseDigits(bytes.substr(0, end));
  // A signature of 0 bytes or of more than 65,536 bytes is refused, so such a pointer saved above
  // reads back as none.
  if (!length || *length < 1 || *length > kMaxPointerSignature) return std::nullopt;
  bytes.remove_prefix(end + 1);
  const auto size = static_cast<std::size_t>(*length);
  if (bytes.size() < size) return std::nullopt;
  // Continuing the example, the rest "abcB" splits at 3: the first member gets the body "B" and
  // the second gets the signature "abc".
  return StagedPointer{std::string(bytes.substr(size)), std::string(bytes.substr(0, size))};
}

std::optional<SelfUpdateState::StagedPointer> SelfUpdateState::ReadStagedPointer() const {
  std::string bytes;
  try {
    bytes = FileUtil::ReadCapped(PointerRecordPath(), kPointerRecordCap, "staged launcher pointer");
  } catch (const RefusedException&) {
    // A refused read, such as one over kPointerRecordCap, counts as no pointer.
    return std::nullopt;
  }
  return ParseStagedPointer(bytes);
}

void SelfUpdateState::TryDelete(const Path& path) noexcept { FileUtil::TryDelete(path); }

void SelfUpdateState::ClearStaged() {
  files::RemoveFile(PointerRecordPath());
  const Path staged = StagedDirectory();
  const auto info = files::StatNoFollow(staged);
  if (!info || info->type != files::EntryType::kDirectory) return;
  for (const files::DirEntry& entry : files::ListDirectory(staged)) {
    // Only entries that are not folders are deleted, with each failure ignored; sub-folders stay.
    if (entry.info.type != files::EntryType::kDirectory) TryDelete(staged / entry.name);
  }
}

std::optional<SelfUpdateTrial> SelfUpdateState::LoadTrial() const {
  std::string bytes;
  try {
    bytes = FileUtil::ReadCapped(TrialPath(), kTrialCap, "launcher trial");
  } catch (const RefusedException&) {
    // A refused read counts as no trial; content that does not parse is left to
    // SelfUpdateTrial::Parse to judge.
    return std::nullopt;
  }
  return SelfUpdateTrial::Parse(bytes);
}

bool SelfUpdateState::TrialIsDamaged() const { return files::Exists(TrialPath()) && !LoadTrial(); }

void SelfUpdateState::SaveTrial(const SelfUpdateTrial& trial) {
  FileUtil::WriteAtomic(TrialPath(), trial.Format());
}

void SelfUpdateState::ClearTrial() { files::RemoveFile(TrialPath()); }

}  // namespace kova::updater
