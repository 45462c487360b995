/*
 * Turns the per-client state records into bytes and back, with no file access. The installed
 * release record is a magic line that may name a stream id, then a decimal signature length line,
 * then that many signature bytes, then the manifest as all remaining bytes. The release pin is a
 * version and a hash on one line, and the art record has one tab-separated line per path. Shared
 * helpers split text, trim blanks and check hashes and digits. A failed check makes Parse return
 * none, or in the art record drops just that line.
 */
#include "updater/state/state_records.h"

#include <limits>
#include <vector>

#include "updater/documents/stream_id.h"

namespace kova::updater {

namespace {

constexpr std::string_view kInstalledMagic = "kova-installed-release 1\n";
constexpr std::string_view kInstalledStreamMagic = "kova-installed-release 1 stream=";

// Keeps empty pieces and always returns at least one: "a  b" split at ' ' gives "a", "", "b", and
// "" gives one empty piece.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::string_view TrimAsciiSpace(std::string_view text) noexcept {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(kSpace);
  // All-blank or empty text trims to an empty view.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool IsLowerHexSha256(std::string_view text) noexcept {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::int64_t> ParseDigits(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Refuses before value * 10 + digit could pass kMax. With value 922337203685477580, digit 7
    // fits exactly (kMax), while digit 8 is refused because (kMax - 8) / 10 is 922337203685477579.
    // Leading zeros are accepted, so "00005" is 5.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string InstalledRecord::MagicOf(const std::optional<std::string>& stream) {
  if (!stream) return std::string(kInstalledMagic);
  // The stream id goes in as given; Parse only reads back ids that IsStreamId accepts, so an empty
  // id is refused there.
  return std::string(kInstalledStreamMagic) + *stream + "\n";
}

std::string InstalledRecord::Format() const {
  std::string bytes = MagicOf(stream);
  bytes += std::to_string(signature.size());
  bytes += '\n';
  bytes += signature;
  bytes += manifest;
  return bytes;
}

std::optional<InstalledRecord> InstalledRecord::Parse(std::string_view bytes) {
  InstalledRecord record;
  if (bytes.starts_with(kInstalledStreamMagic)) {
    const std::string_view rest = bytes.substr(kInstalledStreamMagic.size());
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view id = rest.substr(0, end);
    if (!IsStreamId(id)) return std::nullopt;
    record.stream = std::string(id);
    bytes.remove_prefix(kInstalledStreamMagic.size() + end + 1);
  } else if (bytes.starts_with(kInstalledMagic)) {
    bytes.remove_prefix(kInstalledMagic.size());
  } else {
    return std::nullopt;
  }
  const std::size_t end = bytes.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const std::optional<std::int64_t> length = ParseDigits(bytes.substr(0, end));
  // The length must be 1..kMaxSignature and its line must hold only digits, so "05 " or "+5"
  // fails.
  if (!length || *length < 1 || *length > kMaxSignature) return std::nullopt;
  bytes.remove_prefix(end + 1);
  if (bytes.size() < static_cast<std::size_t>(*length)) return std::nullopt;
  record.signature = std::string(bytes.substr(0, static_cast<std::size_t>(*length)));
  // The manifest is everything after the signature and may be empty: "5\nSIGNA" yields signature
  // "SIGNA" and an empty manifest.
  record.manifest = std::string(bytes.substr(static_cast<std::size_t>(*length)));
  return record;
}

std::string ReleasePin::Format() const { return std::to_string(version) + " " + sha256 + "\n"; }

std::optional<ReleasePin> ReleasePin::Parse(std::string_view bytes) {
  // Splits at single blanks after trimming, so a double blank yields an empty middle part and
  // three parts, which is refused.
  const std::vector<std::string_view> parts = Split(TrimAsciiSpace(bytes), ' ');
  if (parts.size() != 2) return std::nullopt;
  const std::optional<std::int64_t> version = ParseDigits(parts[0]);
  if (!version || !IsLowerHexSha256(parts[1])) return std::nullopt;
  return ReleasePin{*version, std::string(parts[1])};
}

std::string ArtRecordFormat::Format(const ArtRecord& record) {
  std::string text;
  for (const auto& [path, entry] : record) {
    text += entry.sha256;
    text += '\t';
    text += std::to_string(entry.size);
    text += '\t';
    text += std::to_string(entry.mtime);
    text += '\t';
    text += path;
    text += '\n';
  }
  return text;
}

ArtRecord ArtRecordFormat::Parse(std::string_view bytes) {
  ArtRecord record;
  // The final line feed leaves an empty last line; with only one field it is skipped like any
  // malformed line.
  for (const std::string_view line : Split(bytes, '\n')) {
    const std::vector<std::string_view> fields = Split(line, '\t');
    if (fields.size() != 4 || !IsLowerHexSha256(fields[0])) continue;
    const std::optional<std::int64_t> size = ParseDigits(fields[1]);
    const std::optional<std::int64_t> mtime = ParseDigits(fields[2]);
    if (!size || !mtime) continue;
    // insert_or_assign lets a later line for the same path replace an earlier one.
    record.insert_or_assign(std::string(fields[3]),
                            ArtRecordEntry{std::string(fields[0]), *size, *mtime});
  }
  return record;
}

}  // namespace kova::updater
