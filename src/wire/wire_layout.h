// Every position and constant of the game pipe format in one immutable, self-checked object.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wire/frame.h"

namespace kova::game {

// The raw values a layout is built from, in the order they are checked.
struct WireLayoutFields {
  std::uint32_t variant = 0;
  std::vector<std::uint8_t> magic;
  std::vector<std::uint32_t> frame_types;  // n-th entry: wire value of FrameType n
  std::vector<int> control_offsets;        // magic, type, A, B, nonce
  int login_length = 0;
  int ticket_offset = 0;
  int account_offset = 0;
  int password_offset = 0;
  std::vector<std::uint8_t> login_mask;
  std::string argument_prefix;
  std::string pipe_prefix;
  std::vector<std::uint8_t> layout_id;
};

class WireLayout {
 public:
  // Copies and checks the fields; the first failed check throws ArgumentException.
  explicit WireLayout(WireLayoutFields fields);

  // The one layout of this build.
  static const WireLayout& Current();
  // "KovaLay1", before the layout id in the guard library's layout record.
  static std::span<const std::uint8_t> RecordMarker();
  // The fields Current() is built from.
  static WireLayoutFields CurrentFields();

  std::uint32_t Variant() const { return f_.variant; }
  std::span<const std::uint8_t> Magic() const { return f_.magic; }
  std::span<const std::uint32_t> FrameTypes() const { return f_.frame_types; }
  std::span<const int> ControlOffsets() const { return f_.control_offsets; }
  int MagicOffset() const { return f_.control_offsets[0]; }
  int TypeOffset() const { return f_.control_offsets[1]; }
  int AOffset() const { return f_.control_offsets[2]; }
  int BOffset() const { return f_.control_offsets[3]; }
  int NonceOffset() const { return f_.control_offsets[4]; }
  int LoginLength() const { return f_.login_length; }
  int TicketOffset() const { return f_.ticket_offset; }
  int AccountOffset() const { return f_.account_offset; }
  int PasswordOffset() const { return f_.password_offset; }
  std::span<const std::uint8_t> LoginMask() const { return f_.login_mask; }
  const std::string& ArgumentPrefix() const { return f_.argument_prefix; }
  const std::string& PipePrefix() const { return f_.pipe_prefix; }
  std::span<const std::uint8_t> LayoutId() const { return f_.layout_id; }

  // Throws ArgumentException "no wire value for <type>" for a value outside the enumeration.
  std::uint32_t WireType(FrameType type) const;
  // The first type, in enumeration order, whose wire value is `wire`.
  bool TryFrameType(std::uint32_t wire, FrameType& type) const;

 private:
  WireLayoutFields f_;
};

}  // namespace kova::game
