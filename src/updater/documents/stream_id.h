// Stream ids name folders of the state records, so they are checked before any path is built.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kova::updater {

// 1-32 of a-z, 0-9 and '-', not starting with '-'.
bool IsStreamId(std::string_view text) noexcept;

// "stream <id>", or "the first stream" for none.
std::string DescribeStream(const std::optional<std::string>& stream);

}  // namespace kova::updater
