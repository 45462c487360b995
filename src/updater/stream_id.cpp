/*
 * A stream id is 1..32 characters of a-z, 0-9 and '-', not starting with '-'; DescribeStream names
 * a stream for messages, with none meaning the first stream.
 */
#include "updater/stream_id.h"

namespace kova::updater {

bool IsStreamId(std::string_view text) noexcept {
  if (text.empty() || text.size() > 32 || text.front() == '-') return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::string DescribeStream(const std::optional<std::string>& stream) {
  return stream ? "stream " + *stream : "the first stream";
}

}  // namespace kova::updater
