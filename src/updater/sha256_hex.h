// SHA-256 as 64 lower-case hex digits, the form chunk ids and release hashes take.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kova::updater {

std::string Sha256Hex(std::span<const std::uint8_t> data);
std::string Sha256Hex(std::string_view data);

}  // namespace kova::updater
