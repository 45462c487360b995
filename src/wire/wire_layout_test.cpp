/*
 * Tests WireLayout's checks, its current build values, its type mapping and its copying, plus
 * LaunchToken's pipe name and command-line argument. The main table starts each case from
 * CurrentFields, applies one change and expects either acceptance or the exact refusal text. Cases
 * that break two fields show which check runs first.
 */
#include "wire/wire_layout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "wire/launch_token.h"

namespace kova::game {
namespace {

struct LayoutCase {
  const char* name;
  std::function<void(WireLayoutFields&)> change;
  const char* refusal;  // nullptr: accepted
};

TEST(WireLayoutTest, ChecksRefuseTheFirstFailureInOrder) {
  // The geometry of the position cases: a nonce at 17 ends at 33, past the 32-byte frame. A at 6
  // covers bytes 6..9, inside the type field at 4..7. A ticket at 31 starts before the body, and a
  // password at 51 ends at 67, past 66. An account at 35 covers the ticket's last byte.
  const std::vector<LayoutCase> cases = {
      {"current", [](WireLayoutFields&) {}, nullptr},
      {"magic 3 bytes", [](auto& f) { f.magic.pop_back(); }, "the magic is 4 bytes"},
      {"magic and types both bad (magic first)",
       [](auto& f) {
         f.magic.clear();
         f.frame_types.pop_back();
       },
       "the magic is 4 bytes"},
      {"8 types", [](auto& f) { f.frame_types.pop_back(); }, "a layout names 9 frame types"},
      {"10 types", [](auto& f) { f.frame_types.push_back(10); }, "a layout names 9 frame types"},
      {"type 0", [](auto& f) { f.frame_types[4] = 0; }, "the frame types are distinct and never 0"},
      {"repeated type", [](auto& f) { f.frame_types[8] = 1; },
       "the frame types are distinct and never 0"},
      {"other distinct wire values",
       [](auto& f) { f.frame_types = {11, 12, 13, 14, 15, 16, 17, 18, 19}; }, nullptr},
      {"repeated type before bad offsets",
       [](auto& f) {
         f.frame_types[1] = 1;
         f.control_offsets.pop_back();
       },
       "the frame types are distinct and never 0"},
      {"4 offsets", [](auto& f) { f.control_offsets.pop_back(); }, "a control frame has 5 fields"},
      {"negative offset", [](auto& f) { f.control_offsets[0] = -1; },
       "a control-frame field lies outside the frame"},
      {"nonce past 32", [](auto& f) { f.control_offsets[4] = 17; },
       "a control-frame field lies outside the frame"},
      {"overlap", [](auto& f) { f.control_offsets[2] = 6; }, "control-frame fields overlap"},
      {"reordered fields",
       [](auto& f) {
         // Any arrangement that tiles the 32 bytes is accepted; this one reverses the field order.
         f.control_offsets = {28, 24, 20, 16, 0};
       },
       nullptr},
      {"login 65", [](auto& f) { f.login_length = 65; }, "a LOGIN frame is 66..80 bytes"},
      {"login 81", [](auto& f) { f.login_length = 81; }, "a LOGIN frame is 66..80 bytes"},
      {"login 80 with mask and free bytes",
       [](auto& f) {
         f.login_length = 80;
         // Forty-eight mask bytes cover bytes 32..79, so mask size plus 32 still equals the
         // length, while the LOGIN fields leave bytes 66..79 unclaimed.
         f.login_mask.resize(48, 0x55);
       },
       nullptr},
      {"ticket in header", [](auto& f) { f.ticket_offset = 31; },
       "a LOGIN field lies outside the body"},
      {"password past end", [](auto& f) { f.password_offset = 51; },
       "a LOGIN field lies outside the body"},
      {"account over ticket", [](auto& f) { f.account_offset = 35; }, "LOGIN fields overlap"},
      {"mask short", [](auto& f) { f.login_mask.pop_back(); },
       "the LOGIN mask covers the body exactly"},
      {"argument prefix 5 chars", [](auto& f) { f.argument_prefix = "-kov="; },
       "the argument prefix is '-', 4 lowercase letters and '='"},
      {"argument prefix upper case", [](auto& f) { f.argument_prefix = "-KOVA="; },
       "the argument prefix is '-', 4 lowercase letters and '='"},
      {"argument prefix without =", [](auto& f) { f.argument_prefix = "-kova:"; },
       "the argument prefix is '-', 4 lowercase letters and '='"},
      {"pipe prefix leading hyphen", [](auto& f) { f.pipe_prefix = "-kova-"; },
       "the pipe prefix is 2..14 lowercase letters or '-', ending in '-'"},
      {"pipe prefix without final hyphen", [](auto& f) { f.pipe_prefix = "kova"; },
       "the pipe prefix is 2..14 lowercase letters or '-', ending in '-'"},
      {"pipe prefix upper case", [](auto& f) { f.pipe_prefix = "Kova-"; },
       "the pipe prefix is 2..14 lowercase letters or '-', ending in '-'"},
      {"pipe prefix digit", [](auto& f) { f.pipe_prefix = "kova1-"; },
       "the pipe prefix is 2..14 lowercase letters or '-', ending in '-'"},
      {"pipe prefix 15 chars", [](auto& f) { f.pipe_prefix = "kova-launchers-"; },
       "the pipe prefix is 2..14 lowercase letters or '-', ending in '-'"},
      {"pipe prefix 1 char", [](auto& f) { f.pipe_prefix = "-"; },
       "the pipe prefix is 2..14 lowercase letters or '-', ending in '-'"},
      {"pipe prefix 2 chars", [](auto& f) { f.pipe_prefix = "k-"; }, nullptr},
      {"layout id 15", [](auto& f) { f.layout_id.pop_back(); }, "a layout id is 16 bytes"},
      {"bad prefix before bad id",
       [](auto& f) {
         f.pipe_prefix = "x";
         f.layout_id.clear();
       },
       "the pipe prefix is 2..14 lowercase letters or '-', ending in '-'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WireLayoutFields fields = WireLayout::CurrentFields();
    c.change(fields);
    if (c.refusal == nullptr) {
      // Braces construct a temporary, so only the constructor's checks are exercised.
      EXPECT_NO_THROW(WireLayout{fields});
      continue;
    }
    try {
      // Reaching the next line means the checks let the changed fields through.
      WireLayout layout(fields);
      ADD_FAILURE() << "accepted";
    } catch (const ArgumentException& e) {
      EXPECT_EQ(e.Message(), c.refusal);
    }
  }
}

TEST(WireLayoutTest, CurrentHoldsTheBuildValues) {
  const WireLayout& l = WireLayout::Current();
  EXPECT_EQ(l.Variant(), 0u);
  EXPECT_EQ(std::string(l.Magic().begin(), l.Magic().end()), "KVP1");
  EXPECT_EQ(std::vector<int>(l.ControlOffsets().begin(), l.ControlOffsets().end()),
            (std::vector<int>{0, 4, 8, 12, 16}));
  EXPECT_EQ(l.LoginLength(), 66);
  EXPECT_EQ(l.TicketOffset(), 32);
  EXPECT_EQ(l.AccountOffset(), 36);
  EXPECT_EQ(l.PasswordOffset(), 50);
  EXPECT_EQ(l.LoginMask().size(), 34u);
  EXPECT_EQ(l.ArgumentPrefix(), "-kova=");
  EXPECT_EQ(l.PipePrefix(), "kova-launcher-");
  EXPECT_EQ(l.LayoutId().size(), 16u);
  const auto marker = WireLayout::RecordMarker();
  EXPECT_EQ(std::string(marker.begin(), marker.end()), "KovaLay1");
  // In the current layout every frame type's wire value equals its enumeration value.
  for (std::uint32_t v = 1; v <= 9; ++v) EXPECT_EQ(l.WireType(static_cast<FrameType>(v)), v);
}

TEST(WireLayoutTest, MapsWireValuesBothWays) {
  WireLayoutFields fields = WireLayout::CurrentFields();
  // Offsetting the values by 20 separates wire values from enumerators, so a mix-up between the
  // two would show.
  fields.frame_types = {21, 22, 23, 24, 25, 26, 27, 28, 29};
  const WireLayout layout(fields);
  EXPECT_EQ(layout.WireType(FrameType::LoginAck), 28u);
  FrameType type{};
  ASSERT_TRUE(layout.TryFrameType(29, type));
  EXPECT_EQ(type, FrameType::Beat);
  // 9 is Beat's enumeration value but not a wire value here, and 0 is never a wire value.
  EXPECT_FALSE(layout.TryFrameType(9, type));
  EXPECT_FALSE(layout.TryFrameType(0, type));
  // 0 and 10 lie just outside 1..9, the range WireType accepts.
  for (std::uint32_t bad : {0u, 10u}) {
    try {
      layout.WireType(static_cast<FrameType>(bad));
      ADD_FAILURE() << bad;
    } catch (const ArgumentException& e) {
      EXPECT_EQ(e.Message(), "no wire value for " + std::to_string(bad));
    }
  }
}

TEST(WireLayoutTest, CopiesItsFields) {
  WireLayoutFields fields = WireLayout::CurrentFields();
  const WireLayout layout(fields);
  // Changing the caller's fields after construction must not reach the layout, since the
  // constructor takes its argument by value.
  fields.magic[0] = 'X';
  fields.login_mask[0] ^= 0xff;
  EXPECT_EQ(layout.Magic()[0], 'K');
  EXPECT_EQ(layout.LoginMask()[0], WireLayout::Current().LoginMask()[0]);
}

const std::vector<std::uint8_t> kPipeNonce = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

TEST(LaunchTokenTest, FormsNameAndArgument) {
  const WireLayout& l = WireLayout::Current();
  // Hex is lowercase with two digits per byte. PipeName puts the pipe prefix before it, and
  // Argument puts the argument prefix before it and appends '.' and the process id in decimal.
  EXPECT_EQ(LaunchToken::Hex(kPipeNonce), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(LaunchToken::PipeName(kPipeNonce, l), "kova-launcher-00112233445566778899aabbccddeeff");
  EXPECT_EQ(LaunchToken::Argument(kPipeNonce, 1, l), "-kova=00112233445566778899aabbccddeeff.1");
  EXPECT_EQ(LaunchToken::Argument(kPipeNonce, 4294967295u, l),
            "-kova=00112233445566778899aabbccddeeff.4294967295");
}

TEST(LaunchTokenTest, RefusesBadNonceAndProcessId) {
  const WireLayout& l = WireLayout::Current();
  const std::vector<std::uint8_t> short_nonce(15), long_nonce(17);
  struct Case {
    std::function<void()> call;
    const char* text;
  };
  // Every entry point checks the nonce length; Argument also refuses process id 0 while accepting
  // ids up to 4294967295.
  const std::vector<Case> cases = {
      {[&] { LaunchToken::Hex(short_nonce); }, "a nonce is 16 bytes"},
      {[&] { LaunchToken::PipeName(long_nonce, l); }, "a nonce is 16 bytes"},
      {[&] { LaunchToken::Argument(short_nonce, 0, l); }, "a nonce is 16 bytes"},
      {[&] { LaunchToken::Argument(kPipeNonce, 0, l); }, "a process id is 1..4294967295"},
  };
  // Same pattern as ExpectArgumentError: a normal return fails, and the message must match
  // exactly.
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.text;
    } catch (const ArgumentException& e) {
      EXPECT_EQ(e.Message(), c.text);
    }
  }
}

}  // namespace
}  // namespace kova::game
