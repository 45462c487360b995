// Game pipe messages as the guard could send them: every decoder must refuse or accept without
// reading past `count` bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wire/pipe_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kova::game::Frame;
  using kova::game::PipeProtocol;
  using kova::game::WireLayout;
  // An exact-size copy so the sanitizer sees any read past the message.
  const std::vector<std::uint8_t> message(data, data + size);
  const auto count = static_cast<std::int64_t>(size);
  std::optional<Frame> frame;
  std::string problem;
  const WireLayout& layout = WireLayout::Current();
  if (PipeProtocol::TryDecode(message, count, layout, frame, problem) != problem.empty()) {
    __builtin_trap();
  }
  if (PipeProtocol::TryDecodeBeat(message, count, layout, frame, problem) != problem.empty()) {
    __builtin_trap();
  }
  // A count larger than the buffer must be refused, not read.
  if (PipeProtocol::TryDecode(message, count + 1, layout, frame, problem) ||
      PipeProtocol::TryDecodeBeat(message, count + 1, layout, frame, problem)) {
    __builtin_trap();
  }
  return 0;
}
