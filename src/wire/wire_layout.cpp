/*
 * Builds the immutable wire layout. The constructor checks every field of WireLayoutFields in a
 * fixed order and throws ArgumentException with the first refusal. CurrentFields assembles the
 * build constants, and Current keeps one checked instance of them. Claim marks byte ranges in a
 * vector<bool> to prove that field positions fit and do not overlap, and WireType and TryFrameType
 * translate between FrameType values and the layout's wire values.
 */
#include "wire/wire_layout.h"

#include <algorithm>
#include <string_view>

#include "base/errors.h"
#include "wire/wire_constants.h"

namespace kova::game {
namespace {

// Marks [offset, offset + width) in `taken`; the message names the first problem, if any.
const char* Claim(std::vector<bool>& taken, int lowest, int offset, int width, const char* outside,
                  const char* overlap) {
  // The end of the range is computed in long long, so a large offset does not wrap in int. lowest
  // keeps LOGIN fields out of the 32-byte header.
  if (offset < lowest || static_cast<long long>(offset) + width > static_cast<int>(taken.size())) {
    return outside;
  }
  // Overlap is checked over the whole range before anything is marked, so a refused field leaves
  // taken unchanged.
  for (int i = offset; i < offset + width; ++i) {
    if (taken[i]) return overlap;
  }
  for (int i = offset; i < offset + width; ++i) taken[i] = true;
  return nullptr;
}

bool IsLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

bool ArgumentPrefixIsValid(std::string_view p) {
  // Exactly six characters: '-', four lowercase letters, '='; "-kova=" passes.
  return p.size() == 6 && p.front() == '-' && p.back() == '=' &&
         std::all_of(p.begin() + 1, p.end() - 1, IsLowerLetter);
}

bool PipePrefixIsValid(std::string_view p) {
  // "-" fails on length, "-kova-" on the leading hyphen and "kova1-" on the digit.
  return p.size() >= 2 && p.size() <= 14 && p.front() != '-' && p.back() == '-' &&
         std::all_of(p.begin(), p.end(), [](char c) { return IsLowerLetter(c) || c == '-'; });
}

void Check(const WireLayoutFields& f) {
  auto refuse = [](const char* text) { throw ArgumentException(text); };
  if (f.magic.size() != 4) refuse("the magic is 4 bytes");
  if (f.frame_types.size() != kFrameTypeCount) refuse("a layout names 9 frame types");
  // Each type is compared only with the types before it, so a repeat is caught at its second
  // occurrence.
  for (std::size_t i = 0; i < f.frame_types.size(); ++i) {
    const auto earlier = f.frame_types.begin() + static_cast<std::ptrdiff_t>(i);
    if (f.frame_types[i] == 0 ||
        std::find(f.frame_types.begin(), earlier, f.frame_types[i]) != earlier) {
      refuse("the frame types are distinct and never 0");
    }
  }
  if (f.control_offsets.size() != 5) refuse("a control frame has 5 fields");
  // Widths of magic, type, A, B and nonce; the current offsets 0, 4, 8, 12, 16 fill the 32 bytes
  // exactly.
  static constexpr int kControlWidths[5] = {4, 4, 4, 4, 16};
  std::vector<bool> control(wire::kControlLength, false);
  for (int i = 0; i < 5; ++i) {
    if (const char* problem =
            Claim(control, 0, f.control_offsets[i], kControlWidths[i],
                  "a control-frame field lies outside the frame", "control-frame fields overlap")) {
      refuse(problem);
    }
  }
  // The LOGIN fields must start at byte 32 or later. The current offsets 32, 36, 50 with widths 4,
  // 14, 16 fill bytes 32..65, and a longer frame leaves free bytes.
  if (f.login_length < 66 || f.login_length > 80) refuse("a LOGIN frame is 66..80 bytes");
  const int login_offsets[3] = {f.ticket_offset, f.account_offset, f.password_offset};
  static constexpr int kLoginWidths[3] = {4, 14, 16};
  std::vector<bool> login(static_cast<std::size_t>(f.login_length), false);
  for (int i = 0; i < 3; ++i) {
    if (const char* problem =
            Claim(login, wire::kControlLength, login_offsets[i], kLoginWidths[i],
                  "a LOGIN field lies outside the body", "LOGIN fields overlap")) {
      refuse(problem);
    }
  }
  // The mask spans every body byte: 66 - 32 = 34 for the current layout.
  if (static_cast<long long>(f.login_mask.size()) + wire::kControlLength != f.login_length) {
    refuse("the LOGIN mask covers the body exactly");
  }
  if (!ArgumentPrefixIsValid(f.argument_prefix)) {
    refuse("the argument prefix is '-', 4 lowercase letters and '='");
  }
  if (!PipePrefixIsValid(f.pipe_prefix)) {
    refuse("the pipe prefix is 2..14 lowercase letters or '-', ending in '-'");
  }
  if (f.layout_id.size() != 16) refuse("a layout id is 16 bytes");
}

}  // namespace

// The fields are checked after the move into f_, so the object holds exactly what passed the
// checks.
WireLayout::WireLayout(WireLayoutFields fields) : f_(std::move(fields)) { Check(f_); }

WireLayoutFields WireLayout::CurrentFields() {
  WireLayoutFields f;
  f.variant = wire::kVariant;
  f.magic.assign(wire::kMagic.begin(), wire::kMagic.end());
  for (std::uint32_t v = 1; v <= kFrameTypeCount; ++v) f.frame_types.push_back(v);
  f.control_offsets = {0, 4, 8, 12, 16};
  f.login_length = wire::kLoginLength;
  f.ticket_offset = wire::kTicketOffset;
  f.account_offset = wire::kAccountOffset;
  f.password_offset = wire::kPasswordOffset;
  f.login_mask.assign(wire::kLoginMask.begin(), wire::kLoginMask.end());
  f.argument_prefix = wire::kArgumentPrefix;
  f.pipe_prefix = wire::kPipePrefix;
  f.layout_id.assign(wire::kLayoutId.begin(), wire::kLayoutId.end());
  return f;
}

const WireLayout& WireLayout::Current() {
  // Built on the first call; a function-local static is initialized once, even across threads.
  static const WireLayout current(CurrentFields());
  return current;
}

std::span<const std::uint8_t> WireLayout::RecordMarker() { return wire::kRecordMarker; }

std::uint32_t WireLayout::WireType(FrameType type) const {
  const auto value = static_cast<std::uint32_t>(type);
  // Enumerators run from 1 to kFrameTypeCount while frame_types is indexed from 0, so Hello (1)
  // reads entry 0.
  if (value < 1 || value > kFrameTypeCount) {
    throw ArgumentException("no wire value for " + std::to_string(value));
  }
  return f_.frame_types[value - 1];
}

bool WireLayout::TryFrameType(std::uint32_t wire, FrameType& type) const {
  // type is written only on a match, so a false return leaves it unchanged. Check's distinctness
  // makes the first match the only one.
  for (std::uint32_t i = 0; i < kFrameTypeCount; ++i) {
    if (f_.frame_types[i] == wire) {
      type = static_cast<FrameType>(i + 1);
      return true;
    }
  }
  return false;
}

}  // namespace kova::game
