/*
 * Implements the big-endian reader and writer declared alongside. The reader borrows a span and
 * advances a single position, and each read calls Need first, so a short input throws before the
 * position moves. The writer keeps count_, the bytes written, apart from the buffer's size, which
 * only grows, and ToBytes copies out just the written prefix.
 */
#include "tpm/tpm_codec.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace kova::tpm {

void TpmReader::Need(std::int64_t count) const {
  // count is checked for being negative before the unsigned cast, so -1 cannot wrap into a huge
  // size and slip past the comparison.
  if (count < 0 || static_cast<std::uint64_t>(count) > Remaining()) {
    throw TpmFormatException("a TPM structure is truncated");
  }
}

void TpmReader::RequireEnd(std::string_view name) const {
  if (Remaining() != 0) {
    throw TpmFormatException(std::string(name) + " has " + std::to_string(Remaining()) +
                             " trailing byte(s); not canonical");
  }
}

std::uint8_t TpmReader::ReadByte() {
  Need(1);
  return data_[position_++];
}

std::uint16_t TpmReader::ReadU16() {
  Need(2);
  std::uint16_t value = static_cast<std::uint16_t>(data_[position_] << 8 | data_[position_ + 1]);
  position_ += 2;
  return value;
}

std::uint32_t TpmReader::ReadU32() {
  Need(4);
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | data_[position_ + i];
  position_ += 4;
  return value;
}

ByteSpan TpmReader::ReadBytes(std::size_t count) {
  // The clamp keeps the cast in range; a count that large still exceeds Remaining and throws as
  // truncated.
  Need(static_cast<std::int64_t>(std::min<std::size_t>(count, INT64_MAX)));
  ByteSpan view = data_.subspan(position_, count);
  position_ += count;
  return view;
}

void TpmWriter::Ensure(std::size_t count) {
  // With capacity 4 and 2 bytes written, Ensure(3) grows to max(8, 5) = 8, and from there
  // Ensure(100) grows to max(16, 102) = 102.
  if (buffer_.size() - count_ >= count) return;
  buffer_.resize(std::max(buffer_.size() * 2, count_ + count));
}

TpmWriter& TpmWriter::Byte(std::uint8_t value) {
  Ensure(1);
  buffer_[count_++] = value;
  return *this;
}

TpmWriter& TpmWriter::U16(std::uint16_t value) {
  Ensure(2);
  buffer_[count_++] = static_cast<std::uint8_t>(value >> 8);
  buffer_[count_++] = static_cast<std::uint8_t>(value);
  return *this;
}

TpmWriter& TpmWriter::U32(std::uint32_t value) {
  Ensure(4);
  for (int shift = 24; shift >= 0; shift -= 8) {
    buffer_[count_++] = static_cast<std::uint8_t>(value >> shift);
  }
  return *this;
}

TpmWriter& TpmWriter::Bytes(ByteSpan data) {
  Ensure(data.size());
  std::copy(data.begin(), data.end(), buffer_.begin() + count_);
  count_ += data.size();
  return *this;
}

TpmWriter& TpmWriter::Sized(ByteSpan data) {
  if (data.size() > 0xFFFF) {
    throw OverflowException("a TPM2B cannot count " + std::to_string(data.size()) + " bytes");
  }
  return U16(static_cast<std::uint16_t>(data.size())).Bytes(data);
}

std::string Hex4(std::uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

}  // namespace kova::tpm
