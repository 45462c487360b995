/*
 * Decides whether a file carries exactly one layout record and whether the 16 bytes after the
 * marker are this WireLayout's id. The handle overload reads the whole file, up to kMaxFileBytes,
 * with a positioned read and restores the handle's position even when the read throws. It then
 * passes the bytes to the span overload.
 */
#include "game/layout_record.h"

#include <algorithm>
#include <vector>

namespace kova::game {

LayoutMatch LayoutRecord::Check(files::File& file, const WireLayout& layout) {
  const std::uint64_t size = file.Size();
  // Files over the limit are not read at all.
  if (size > kMaxFileBytes) return LayoutMatch::kUnreadable;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  // Positioned reads leave the handle's own position untouched on POSIX; on Windows a
  // positioned read moves it, so it is put back.
  const std::uint64_t position = file.Position();
  try {
    file.ReadAt(0, std::as_writable_bytes(std::span(bytes)));
  } catch (...) {
    file.Seek(position);
    throw;
  }
  file.Seek(position);
  return Check(bytes, layout);
}

LayoutMatch LayoutRecord::Check(std::span<const std::uint8_t> bytes, const WireLayout& layout) {
  const auto marker = WireLayout::RecordMarker();
  const auto first = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  if (first == bytes.end()) return LayoutMatch::kNoRecord;
  // Searching again from one byte past the first match finds any second marker, overlapping ones
  // included.
  if (std::search(first + 1, bytes.end(), marker.begin(), marker.end()) != bytes.end()) {
    return LayoutMatch::kUnreadable;
  }
  const auto id_start = first + static_cast<std::ptrdiff_t>(marker.size());
  const auto id = layout.LayoutId();
  // Fewer than 16 bytes after the marker counts as another layout, not as unreadable.
  if (bytes.end() - id_start < 16) return LayoutMatch::kOtherLayout;
  // An id whose size is not 16 never matches.
  if (id.size() == 16 && std::equal(id.begin(), id.end(), id_start))
    return LayoutMatch::kThisLayout;
  return LayoutMatch::kOtherLayout;
}

}  // namespace kova::game
