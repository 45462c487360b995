/*
 * Checks the static pieces of the presence protocol byte for byte: the JSON payloads and their key
 * order, frame headers, trimming and cutting of the details, the nonce format and the default
 * budgets.
 */
#include "game/discord_presence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace kova::game {
namespace {

TEST(DiscordPresenceTest, PayloadsAreCompactWithTheirKeysInOrder) {
  EXPECT_EQ(DiscordPresence::Handshake("1234567890123456789"),
            R"({"v":1,"client_id":"1234567890123456789"})");
  EXPECT_EQ(DiscordPresence::Activity(4242, "  Solmere  ", 1765650000, "n-1"),
            R"({"cmd":"SET_ACTIVITY","args":{"pid":4242,"activity":{"details":"Solmere",)"
            R"("timestamps":{"start":1765650000},"assets":{"large_image":"telvora",)"
            R"("large_text":"Telvora"}}},"nonce":"n-1"})");
  // " x " trims to one unit, too short for details, so the key is absent; the pid is the largest
  // 32-bit value.
  EXPECT_EQ(DiscordPresence::Activity(4294967295u, " x ", 0, "n-2"),
            R"({"cmd":"SET_ACTIVITY","args":{"pid":4294967295,"activity":{)"
            R"("timestamps":{"start":0},"assets":{"large_image":"telvora",)"
            R"("large_text":"Telvora"}}},"nonce":"n-2"})");
  // The quote and the newline come out as JSON escapes.
  EXPECT_EQ(DiscordPresence::Activity(1, "a \"quoted\"\n name", 5, "n"),
            R"({"cmd":"SET_ACTIVITY","args":{"pid":1,"activity":{"details":"a \"quoted\"\n name",)"
            R"("timestamps":{"start":5},"assets":{"large_image":"telvora",)"
            R"("large_text":"Telvora"}}},"nonce":"n"})");
  EXPECT_EQ(DiscordPresence::Clear(4242, "n-3"),
            R"({"cmd":"SET_ACTIVITY","args":{"pid":4242},"nonce":"n-3"})");
}

TEST(DiscordPresenceTest, FrameIsOpcodeAndLengthLittleEndianThenThePayload) {
  EXPECT_EQ(DiscordPresence::Frame(3, "{}"),
            (std::vector<std::uint8_t>{3, 0, 0, 0, 2, 0, 0, 0, '{', '}'}));
  // A payload of 0x10203 bytes gives the length field 03 02 01 00, low byte first.
  const std::vector<std::uint8_t> long_frame = DiscordPresence::Frame(1, std::string(0x10203, 'x'));
  EXPECT_EQ(std::vector<std::uint8_t>(long_frame.begin(), long_frame.begin() + 8),
            (std::vector<std::uint8_t>{1, 0, 0, 0, 0x03, 0x02, 0x01, 0}));
}

TEST(DiscordPresenceTest, DetailsAreTheTrimmedNameCutTo128Units) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // one code point, two UTF-16 units
  const struct {
    std::string name;
    std::optional<std::string> details;
  } cases[] = {
      {"  Solmere  ", "Solmere"},
      {"\t\xE3\x80\x80Solmere\n", "Solmere"},  // ideographic space is white space too
      {"S", std::nullopt},
      {"  S  ", std::nullopt},
      {"     ", std::nullopt},
      {"", std::nullopt},
      {"Ab", "Ab"},
      {std::string(200, 'a'), std::string(128, 'a')},
      {std::string(127, 'a') + emoji + "b", std::string(127, 'a')},
      {std::string(126, 'a') + emoji + "b", std::string(126, 'a') + emoji},
      {emoji, emoji},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DiscordPresence::Details(c.name), c.details) << c.name;
  }
}

TEST(DiscordPresenceTest, NoncesAreFreshVersion4Guids) {
  // The third group must start with 4 and the fourth with 8 to b, the bits NewNonce forces.
  const std::regex guid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string nonce = DiscordPresence::NewNonce();
    EXPECT_TRUE(std::regex_match(nonce, guid)) << nonce;
    seen.insert(nonce);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(DiscordPresenceTest, DefaultsAreFiveAndTwoSeconds) {
  const PresenceTimes times;
  EXPECT_EQ(times.answer_time, std::chrono::seconds(5));
  EXPECT_EQ(times.clear_time, std::chrono::seconds(2));
  // Only the id's length is checked.
  EXPECT_EQ(DiscordPresence::kApplicationId.size(), 19u);
}

TEST(DiscordPresenceTest, NoDiscordPresenceEndsAtOnce) {
  NoDiscordPresence none;
  CancelSource never;
  // Passes when RunAsync returns at once under a token that is never cancelled.
  none.RunAsync(1, "Solmere", UtcTime{}, never.Token());
}

}  // namespace
}  // namespace kova::game
