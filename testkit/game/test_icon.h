// Test-only: a small ICO file with one 32-bit DIB image per width, each a plain colour square.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kova::testkit {

inline void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// One DIB image as an ICO file holds it: header, pixels bottom-up, then the AND mask.
inline std::vector<std::uint8_t> TestIconImage(int side, std::uint32_t argb) {
  std::vector<std::uint8_t> image;
  PutLe(image, 40, 4);
  PutLe(image, side, 4);
  PutLe(image, side * 2, 4);  // colour and mask together
  PutLe(image, 1, 2);
  PutLe(image, 32, 2);
  for (int i = 0; i < 6; ++i) PutLe(image, 0, 4);
  for (int i = 0; i < side * side; ++i) PutLe(image, argb, 4);
  const int mask_row = ((side + 31) / 32) * 4;
  image.insert(image.end(), static_cast<std::size_t>(mask_row * side), 0);
  return image;
}

// An ICO file with an image per width (256 is written as the width byte 0).
inline std::vector<std::uint8_t> TestIcon(std::initializer_list<int> widths,
                                          std::uint32_t argb = 0xFF2060C0) {
  std::vector<std::vector<std::uint8_t>> images;
  for (int width : widths) images.push_back(TestIconImage(width, argb));
  std::vector<std::uint8_t> file;
  PutLe(file, 0, 2);
  PutLe(file, 1, 2);
  PutLe(file, static_cast<std::uint32_t>(images.size()), 2);
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  std::size_t i = 0;
  for (int width : widths) {
    file.push_back(static_cast<std::uint8_t>(width >= 256 ? 0 : width));
    file.push_back(static_cast<std::uint8_t>(width >= 256 ? 0 : width));
    file.push_back(0);
    file.push_back(0);
    PutLe(file, 1, 2);
    PutLe(file, 32, 2);
    PutLe(file, static_cast<std::uint32_t>(images[i].size()), 4);
    PutLe(file, offset, 4);
    offset += static_cast<std::uint32_t>(images[i].size());
    ++i;
  }
  for (const auto& image : images) file.insert(file.end(), image.begin(), image.end());
  return file;
}

}  // namespace kova::testkit
