// Big-endian reader and writer for TPM 2.0 marshalled data. A TPM2B is a u16 count followed by
// that many bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace kova::tpm {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// A TPM structure is malformed.
KOVA_DECLARE_EXCEPTION(TpmFormatException, FormatException);
// A value does not fit the field that has to count it.
KOVA_DECLARE_EXCEPTION(OverflowException, Exception);

// Reads in place: the views it hands out point into the caller's span.
class TpmReader {
 public:
  explicit TpmReader(ByteSpan data) : data_(data) {}

  std::uint8_t ReadByte();
  std::uint16_t ReadU16();
  std::uint32_t ReadU32();
  ByteSpan ReadBytes(std::size_t count);
  // A TPM2B: a u16 count and that many bytes.
  ByteSpan ReadSized() { return ReadBytes(ReadU16()); }

  // Fails unless `count` bytes remain; every read checks through it.
  void Need(std::int64_t count) const;
  // Fails when bytes remain after the structure called `name`.
  void RequireEnd(std::string_view name) const;

  std::size_t Position() const { return position_; }
  std::size_t Remaining() const { return data_.size() - position_; }

 private:
  ByteSpan data_;
  std::size_t position_ = 0;
};

class TpmWriter {
 public:
  explicit TpmWriter(std::size_t capacity = 256) : buffer_(capacity) {}

  TpmWriter& Byte(std::uint8_t value);
  TpmWriter& U16(std::uint16_t value);
  TpmWriter& U32(std::uint32_t value);
  TpmWriter& Bytes(ByteSpan data);
  // A TPM2B; more than 65,535 bytes is an OverflowException.
  TpmWriter& Sized(ByteSpan data);

  // Grows so that at least `count` more bytes fit: doubling, or exactly enough when doubling
  // falls short.
  void Ensure(std::size_t count);

  std::size_t Capacity() const { return buffer_.size(); }
  std::size_t Count() const { return count_; }
  // A copy of the bytes written so far.
  tpm::Bytes ToBytes() const { return {buffer_.begin(), buffer_.begin() + count_}; }

 private:
  tpm::Bytes buffer_;
  std::size_t count_ = 0;
};

inline Bytes ToBytes(ByteSpan data) { return {data.begin(), data.end()}; }

// "0x" is not included: four lower-case hex digits, as TPM algorithm ids appear in messages.
std::string Hex4(std::uint16_t value);

}  // namespace kova::tpm
