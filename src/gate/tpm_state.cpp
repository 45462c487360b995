/*
 * Keeps one line, "v1 <outcome> <seconds> <key id or -> <exit code or ->", in the user's TPM state
 * file. Record, MarkStale and Clear write or delete it through Write and Clear, which swallow
 * exceptions. IsStale, RecentRefusal and HeldCode each re-read the file through Read, which gives
 * none on a read error or a malformed line. A stale mark is stored with the outcome "registered"
 * and the code "-", so RecentRefusal ignores it and HeldCode reads -1 from it.
 */
#include "gate/tpm_state.h"

#include <limits>

#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"

namespace kova::gate {
namespace {

// Read rejects any line whose first field differs.
constexpr std::string_view kVersion = "v1";
constexpr std::string_view kRegistered = "registered";
// Stands for an empty key id or an absent exit code.
constexpr std::string_view kNone = "-";
// Far above any valid line; a bigger file is not a line this launcher wrote.
constexpr std::uint64_t kMaxFileBytes = 4096;

// Decimal digits only (no sign, no blanks), or none when empty or beyond 64 bits.
std::optional<std::int64_t> ParseDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // value * 10 + digit stays within int64 exactly when value <= (max - digit) / 10; a 20-digit
    // run of nines fails here and gives none.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string_view TrimAsciiWhiteSpace(std::string_view text) {
  constexpr std::string_view kWhite = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  // Once `first` is found, find_last_not_of cannot return npos.
  return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

}  // namespace

TpmState TpmState::ForThisUser(const Path& per_user_folder) {
  return TpmState(per_user_folder / "state" / "tpm");
}

void TpmState::Record(std::string_view outcome, std::uint32_t exit_code, bool holds, UtcTime now,
                      std::string_view ak_id) const {
  // "registered" clears the file whatever `holds` says, which also removes a stale mark of any
  // key.
  if (outcome == kRegistered) {
    Clear();
  } else if (holds) {
    // For example, Record("error", 9, true, t, "") writes "v1 error t - 9".
    Write(std::string(outcome) + " " + Seconds(now) + " " +
          std::string(ak_id.empty() ? kNone : ak_id) + " " + std::to_string(exit_code));
  } else if (!ak_id.empty()) {
    // An unheld failure with a key id leaves that key stale.
    MarkStale(ak_id, now);
  } else {
    Clear();
  }
}

void TpmState::MarkStale(std::string_view ak_id, UtcTime now) const {
  Write(std::string(kRegistered) + " " + Seconds(now) + " " + std::string(ak_id) + " " +
        std::string(kNone));
}

bool TpmState::IsStale(std::string_view ak_id) const {
  if (ak_id.empty()) return false;
  const auto fields = Read();
  // Field 3 is the key id, whatever the outcome; an empty key is stored as "-", so "-" matches a
  // stored "-" while "" never matches.
  return fields && (*fields)[3] == ak_id;
}

std::optional<std::string> TpmState::RecentRefusal(UtcTime now) const {
  const auto fields = Read();
  if (!fields || (*fields)[1] == kRegistered) return std::nullopt;
  const auto seconds = ParseDigits((*fields)[2]);
  // A leading '-' or '+' already fails ParseDigits, and the kLastSecond bound keeps out times
  // beyond that date.
  if (!seconds || *seconds > kLastSecond) return std::nullopt;
  const UtcTime written{std::chrono::seconds(*seconds)};
  // The window is [written, written + 86400 s): for written t, now t + 86399 holds, while t +
  // 86400 and t - 1 do not.
  if (now < written || now >= written + kHold) return std::nullopt;
  return (*fields)[1];
}

std::int32_t TpmState::HeldCode() const {
  const auto fields = Read();
  if (!fields) return -1;
  const auto code = ParseDigits((*fields)[4]);
  // Exit codes are written from uint32 but returned as int32, so 2147483648 or 4294967295 reads as
  // -1.
  if (!code || *code > std::numeric_limits<std::int32_t>::max()) return -1;
  return static_cast<std::int32_t>(*code);
}

void TpmState::Clear() const {
  try {
    files::RemoveFile(path_);
  } catch (const std::exception&) {
    // Not remembering is the worst that can come of it.
  }
}

std::string TpmState::Seconds(UtcTime time) {
  // floor rounds towards minus infinity, so 1 ms before the epoch gives "-1", not "0".
  return std::to_string(std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count());
}

void TpmState::Write(std::string_view line) const {
  try {
    // Creating the parent first is what makes the state folder on the first write.
    files::CreateDirectories(path_.parent_path());
    files::WriteFileAtomic(path_, std::string(kVersion) + " " + std::string(line) + "\n");
  } catch (const std::exception&) {
    // As above: a state that cannot be written is not remembered.
  }
}

std::optional<TpmState::Fields> TpmState::Read() const {
  std::string content;
  try {
    content = files::ReadFileCapped(path_, kMaxFileBytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::string_view line = TrimAsciiWhiteSpace(content);
  // The length limit counts UTF-16 units of the trimmed line, not bytes.
  if (text::Utf8ToUtf16(line).size() > kMaxLineLength) return std::nullopt;
  Fields fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::size_t blank = line.find(' ', start);
    const bool last = i + 1 == fields.size();
    // Exactly five fields: a blank after the fifth makes a sixth.
    if ((blank == std::string_view::npos) != last) return std::nullopt;
    fields[i] = std::string(line.substr(start, last ? std::string_view::npos : blank - start));
    start = blank + 1;
  }
  if (fields[0] != kVersion) return std::nullopt;
  return fields;
}

}  // namespace kova::gate
