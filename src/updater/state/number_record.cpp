/*
 * Implements the one-number records: Parse trims and bounds the text, Load maps a missing file or
 * one that is not a number to 0, and Raise does its read, compare and write under the record's
 * lock.
 */
#include "updater/state/number_record.h"

#include "base/errors.h"
#include "updater/documents/updater_errors.h"
#include "updater/state/file_util.h"
#include "updater/state/state_records.h"

namespace kova::updater {

std::optional<std::int64_t> NumberRecord::Parse(std::string_view text) {
  const std::optional<std::int64_t> value = ParseDigits(TrimAsciiSpace(text));
  if (!value || *value > kMaxValue) return std::nullopt;
  return value;
}

std::string NumberRecord::Format(std::int64_t value) { return std::to_string(value) + "\n"; }

std::int64_t NumberRecord::Load(const Path& path, std::string_view what, OverCap over_cap) {
  std::string bytes;
  try {
    bytes = FileUtil::ReadCapped(path, kCap, what);
  } catch (const RefusedException&) {
    // A refused read of a missing file reads as 0 under either policy; otherwise the policy
    // decides.
    if (!files::Exists(path)) return 0;
    if (over_cap == OverCap::kRefuses) throw;
    return 0;
  }
  return Parse(bytes).value_or(0);
}

std::int64_t NumberRecord::LoadOrZero(const Path& path, std::string_view what) noexcept {
  try {
    return Load(path, what, OverCap::kReadsAsZero);
  } catch (...) {
    return 0;
  }
}

bool NumberRecord::Raise(const Path& path, std::int64_t value, std::string_view what,
                         OverCap over_cap) {
  return FileUtil::UnderRecordLock(path, [&] {
    // An equal value is not written, so a raise to the stored number returns false.
    if (Load(path, what, over_cap) >= value) return false;
    FileUtil::WriteAtomic(path, Format(value));
    return true;
  });
}

}  // namespace kova::updater
