// Build constants of the game pipe format that the guard library must carry too: the LOGIN body
// mask and the layout id of its layout record. Kept apart, dependency-free, so that the guard
// (and the test guard) include exactly these bytes.
#pragma once

#include <array>
#include <cstdint>

namespace kova::game::wire {

inline constexpr std::array<std::uint8_t, 4> kMagic = {'K', 'V', 'P', '1'};
inline constexpr std::array<std::uint8_t, 8> kRecordMarker = {'K', 'o', 'v', 'a',
                                                              'L', 'a', 'y', '1'};
inline constexpr std::uint32_t kVariant = 0;

inline constexpr int kControlLength = 32;
inline constexpr int kLoginLength = 66;
inline constexpr int kTicketOffset = 32;
inline constexpr int kAccountOffset = 36;
inline constexpr int kPasswordOffset = 50;

// XORed over LOGIN bytes 32..65.
inline constexpr std::array<std::uint8_t, kLoginLength - kControlLength> kLoginMask = {
    0x3e, 0xd3, 0xf6, 0x8e, 0x8b, 0xfb, 0x95, 0xa7, 0xd2, 0x3b, 0xab, 0xda,
    0xc8, 0xb8, 0x62, 0xe5, 0x0c, 0xd2, 0x61, 0xd1, 0x85, 0xda, 0x3b, 0x48,
    0x42, 0x14, 0xe9, 0x03, 0x57, 0x1c, 0x19, 0xf6, 0x9a, 0xc3};

// Follows kRecordMarker in the guard library's layout record.
inline constexpr std::array<std::uint8_t, 16> kLayoutId = {
    0x7c, 0xfd, 0x53, 0x61, 0xdb, 0xe9, 0x06, 0x37, 0xfd, 0x4d, 0x7b, 0x42, 0x85, 0x1d, 0x22, 0x9e};

inline constexpr char kArgumentPrefix[] = "-kova=";
inline constexpr char kPipePrefix[] = "kova-launcher-";

}  // namespace kova::game::wire
