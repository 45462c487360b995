/*
 * Stream ids follow the head's world-id syntax. DescribeStream names a stream for messages and
 * falls back to "the first stream" when none is set.
 */
#include "updater/documents/stream_id.h"

#include "updater/documents/head.h"

namespace kova::updater {

bool IsStreamId(std::string_view text) noexcept { return KovaHead::IsWorldId(text); }

std::string DescribeStream(const std::optional<std::string>& stream) {
  return stream ? "stream " + *stream : "the first stream";
}

}  // namespace kova::updater
