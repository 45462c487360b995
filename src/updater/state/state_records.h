// Byte formats of the per-client state records: the installed release, the release pin and the
// art record. Pure functions; LocalState does the file work.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "updater/documents/ordinal.h"

namespace kova::updater {

// The installed release record: header line, signature length line, signature, manifest.
struct InstalledRecord {
  static constexpr std::uint64_t kCap = 67'174'464;  // 64 MiB + 64 KiB + 64
  static constexpr std::int64_t kMaxSignature = 65'536;

  std::optional<std::string> stream;  // none: the first stream
  std::string signature;
  std::string manifest;

  // "kova-installed-release 1\n", or with " stream=<id>" before the line feed.
  static std::string MagicOf(const std::optional<std::string>& stream);
  std::string Format() const;
  // None when the layout is wrong.
  static std::optional<InstalledRecord> Parse(std::string_view bytes);
};

// The release pin: "<version> <sha256>\n".
struct ReleasePin {
  std::int64_t version = 0;
  std::string sha256;

  std::string Format() const;
  // Trimmed text split at single blanks into exactly a decimal version and 64 lower-case hex.
  static std::optional<ReleasePin> Parse(std::string_view bytes);
};

struct ArtRecordEntry {
  std::string sha256;
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // last-write time, UTC ticks

  bool operator==(const ArtRecordEntry&) const = default;
};

// Release path (ordinal) -> what the art file was when last known intact.
using ArtRecord = std::map<std::string, ArtRecordEntry, Utf16Order>;

class ArtRecordFormat {
 public:
  ArtRecordFormat() = delete;

  static constexpr std::uint64_t kCap = 16'777'216;

  // "<sha256>\t<size>\t<ticks>\t<path>\n" per entry, by path in ordinal order.
  static std::string Format(const ArtRecord& record);
  // Lines that are not four well-formed fields are passed over; a later line for a path wins.
  static ArtRecord Parse(std::string_view bytes);
};

// Exactly 64 characters of 0-9 a-f.
bool IsLowerHexSha256(std::string_view text) noexcept;
// Blanks, tabs and line ends cut at both ends.
std::string_view TrimAsciiSpace(std::string_view text) noexcept;
// Only the digits 0-9 (at least one) fitting in a signed 64-bit number.
std::optional<std::int64_t> ParseDigits(std::string_view text) noexcept;

}  // namespace kova::updater
