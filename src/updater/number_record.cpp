/*
 * Reads and writes a non-negative decimal number kept in a small text file, and raises it under a
 * record lock so that it only grows.
 */
#include "updater/number_record.h"

#include "base/errors.h"
#include "updater/file_util.h"
#include "updater/updater_errors.h"

namespace kova::updater {

namespace {

bool IsTrimmed(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

// Surrounding whitespace is dropped. Any character that is not a digit, a sign included, gives
// none, as does a value above kMaxValue.
std::optional<std::int64_t> NumberRecord::Parse(std::string_view text) {
  while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kMaxValue) return std::nullopt;
  }
  return value;
}

std::string NumberRecord::Format(std::int64_t value) { return std::to_string(value) + "\n"; }

// A refused read of a missing file gives 0. For an existing file it is rethrown only under
// OverCap::kRefuses. Text that does not parse also loads as 0.
std::int64_t NumberRecord::Load(const Path& path, std::string_view what, OverCap over_cap) {
  std::string bytes;
  try {
    bytes = FileUtil::ReadCapped(path, kCap, what);
  } catch (const RefusedException&) {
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
    // The load and the write share one lock, so two raisers cannot both act on the old value. A
    // stored value that is equal or larger is left as is, and the call returns false.
    if (Load(path, what, over_cap) >= value) return false;
    FileUtil::WriteAtomic(path, Format(value));
    return true;
  });
}

}  // namespace kova::updater
