// Records of one decimal number on one line ("<n>\n"): the release floors, the head floor and
// the self-update floors and start markers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kova::updater {

class NumberRecord {
 public:
  using Path = std::filesystem::path;

  NumberRecord() = delete;

  static constexpr std::uint64_t kCap = 64;
  static constexpr std::int64_t kMaxValue = (std::int64_t{1} << 53) - 1;

  // How a file longer than kCap is taken.
  enum class OverCap { kReadsAsZero, kRefuses };

  // White space trimmed at both ends, then only the digits 0-9 giving at most kMaxValue; none
  // otherwise.
  static std::optional<std::int64_t> Parse(std::string_view text);
  static std::string Format(std::int64_t value);

  // The stored number: 0 when the file is missing or its content is not a number. A file over
  // the cap reads as 0 or throws the capped read's RefusedException, as `over_cap` says; any
  // other input/output failure passes to the caller. `what` names the record in refusals.
  static std::int64_t Load(const Path& path, std::string_view what, OverCap over_cap);

  // As Load, but every failure, input/output included, reads as 0.
  static std::int64_t LoadOrZero(const Path& path, std::string_view what) noexcept;

  // Writes value when it is above the stored number; true when it wrote. The read, the compare
  // and the write happen under the record's lock, so concurrent raises of one record (threads or
  // processes) always leave the highest value. A record that cannot be read for an input/output
  // reason is never overwritten: the failure passes to the caller.
  static bool Raise(const Path& path, std::int64_t value, std::string_view what, OverCap over_cap);
};

}  // namespace kova::updater
