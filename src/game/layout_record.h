// The layout record that the guard library "system/dsetup.dll" may carry: the marker
// "KovaLay1" and the 16-byte id of the pipe layout it speaks, anywhere in the file.
#pragma once

#include <cstdint>
#include <span>

#include "base/files.h"
#include "wire/wire_layout.h"

namespace kova::game {

enum class LayoutMatch : std::int32_t {
  kNoRecord = 0,     // the marker does not occur
  kThisLayout = 1,   // the marker once, followed by this layout's id
  kOtherLayout = 2,  // the marker once, followed by another id or fewer than 16 bytes
  kUnreadable = 3,   // larger than 8 MiB, or the marker more than once
};

class LayoutRecord {
 public:
  LayoutRecord() = delete;

  static constexpr std::uint64_t kMaxFileBytes = 8'388'608;

  // The whole file behind an open handle; its position is left as it was. Read failures (the
  // file shrank under the handle, an input/output error) are not caught.
  static LayoutMatch Check(files::File& file, const WireLayout& layout);
  static LayoutMatch Check(std::span<const std::uint8_t> bytes, const WireLayout& layout);
};

}  // namespace kova::game
