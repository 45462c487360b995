/*
 * Checks account normalisation case by case and the exact byte layout of both preimages. The
 * digests are pinned to fixed SHA-256 values, so any change to the label, the separators, the
 * build encoding or the hash shows up here.
 */
#include "tpm/gate_protocol.h"
#include "base/crypto/crypto.h"

#include <gtest/gtest.h>

namespace kova::tpm {
namespace {

Bytes Ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(GateProtocolTest, NormalisesAccounts) {
  struct Case {
    std::optional<std::string> account;
    std::optional<std::string> expected;
  };
  // 45 against 46 characters tests the length limit at its edge. The last four cases are refused
  // for whitespace, DEL or non-ASCII bytes.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {std::string(46, 'a'), std::nullopt},
      {std::string(45, 'Z'), std::string(45, 'z')},
      {"Player_One", "player_one"},
      {"!~{}[]@AZ09", "!~{}[]@az09"},
      {"two words", std::nullopt},
      {"tab\there", std::nullopt},
      {"del\x7f", std::nullopt},
      {"caf\xc3\xa9", std::nullopt},
      {"\xef\xbc\xa1", std::nullopt},  // a full-width A
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account.value_or("<null>"));
    std::optional<std::string_view> input;
    // nullopt is kept apart from "" so that the null account and the empty account are tested
    // separately.
    if (c.account) input = *c.account;
    EXPECT_EQ(GateProtocol::TryNormaliseAccount(input), c.expected);
  }
}

TEST(GateProtocolTest, PreimagesFollowTheSharedLayout) {
  const Bytes nonce{1, 2};
  Bytes ticket = Ascii("kova-gate ticket v1");
  // The 19-byte label plus 11 bytes gives 30: the separator, the nonce 01 02, a separator, "ab", a
  // separator and build 2 as 00 00 00 02.
  ticket.insert(ticket.end(), {0, 1, 2, 0, 0x61, 0x62, 0, 0, 0, 0, 2});
  EXPECT_EQ(GateProtocol::QuotePreimage(nonce, "ab", 2), ticket);
  EXPECT_EQ(ticket.size(), 30u);
  Bytes beat = Ascii("kova-gate heartbeat v1");
  beat.insert(beat.end(), {0, 1, 2, 0, 0x61, 0x62});
  EXPECT_EQ(GateProtocol::HeartbeatPreimage(nonce, "ab"), beat);

  Bytes empty_nonce = Ascii("kova-gate ticket v1");
  // An empty nonce leaves two zero bytes side by side, and 0x01020304 appears as 01 02 03 04.
  empty_nonce.insert(empty_nonce.end(), {0, 0, 0x61, 0, 0x01, 0x02, 0x03, 0x04});
  EXPECT_EQ(GateProtocol::QuotePreimage({}, "a", 0x01020304), empty_nonce);
}

TEST(GateProtocolTest, DigestsAreSha256OfThePreimages) {
  // Golden digests of the two preimages above, computed outside this code.
  EXPECT_EQ(LowerHex(GateProtocol::QuoteData(Bytes{1, 2}, "ab", 2)),
            "e22cb1c29fc045e29fe87867e10a211b6e7e68548eb42f7c1e2ab1c12ac007c9");
  EXPECT_EQ(LowerHex(GateProtocol::HeartbeatData(Bytes{1, 2}, "ab")),
            "a01065d315ca7b743169a969b9cad1d980cb546809e08cd5226a1f73e4e18db9");
}

}  // namespace
}  // namespace kova::tpm
