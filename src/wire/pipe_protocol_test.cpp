/*
 * Exercises PipeProtocol against frames built by hand rather than by the encoder. Raw and RawBeat
 * write headers byte by byte, while FromHex and Sequence supply expected bytes. The table tests
 * feed each case to TryDecode or TryDecodeBeat and compare the exact problem text. The encoder
 * tests compare control, LOGIN and BEAT frames with fixed byte strings, and the refusal tests pass
 * arguments that are bad in more than one place to pin down the order of the checks. Most tests
 * use WireLayout::Current(); one builds a layout with moved fields and renumbered types to show
 * that the codec follows the layout it is given.
 */
#include "wire/pipe_protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "base/errors.h"
#include "wire/wire_constants.h"

namespace kova::game {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits at a time. A trailing odd digit is dropped, and a non-hex pair makes
// std::stoi throw, which fails the test.
Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Gives n bytes counting up from first. std::iota on uint8_t wraps past 0xff, so long runs such as
// Sequence(520, 0x90) repeat values.
Bytes Sequence(std::size_t n, std::uint8_t first) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

// The 16-byte nonce 0..15 that Raw writes into every hand-built header.
const Bytes kNonce = Sequence(16, 0);

// A control frame written out by hand, independent of the encoder.
Bytes Raw(std::uint32_t type, std::uint32_t a, std::uint32_t b, std::size_t size = 32) {
  // Writes the magic, then type, A and B as 4 bytes each with the least significant byte first,
  // then the 16-byte nonce. That is 32 bytes in all, matching the current layout's offsets 0, 4,
  // 8, 12, 16.
  Bytes out = {'K', 'V', 'P', '1'};
  for (std::uint32_t v : {type, a, b}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  out.insert(out.end(), kNonce.begin(), kNonce.end());
  // Larger sizes pad with 0xAB, so the decoder must ignore bytes past count. Smaller sizes cut off
  // the tail of the nonce, as in the 31-byte case.
  out.resize(size, 0xAB);
  return out;
}

// One decoder input; count may differ from bytes.size() so that the count and buffer checks can be
// reached.
struct DecodeCase {
  const char* name;
  Bytes bytes;
  std::int64_t count;
  const char* problem;  // "" when accepted
};

// The cases show the check order: count against 32 and against the buffer, then the magic, then
// the type, then the fields of each type. HELLO's B must lie in 1..4, and RELEASED, KILL and
// LOGINACK need B to be 0, while HELD and WELCOME take any A and B.
TEST(PipeProtocolTest, TryDecodeTable) {
  Bytes bad_magic = Raw(1, 1, 1);
  // Changes the last magic byte, so the frame is well formed except for its magic.
  bad_magic[3] = '2';
  const std::vector<DecodeCase> cases = {
      {"31 bytes", Raw(1, 7, 4, 31), 31, "a message of 31 bytes, not 32"},
      {"33 bytes", Raw(1, 7, 4, 33), 33, "a message of 33 bytes, not 32"},
      {"first 64 of a longer message", Raw(1, 7, 4, 64), 64, "a message of 64 bytes, not 32"},
      {"count past the buffer", Raw(1, 7, 4, 32), 33, "a message of 33 bytes in a buffer of 32"},
      {"negative count", Raw(1, 7, 4, 32), -1, "a message of -1 bytes in a buffer of 32"},
      {"only count bytes are read", Raw(1, 7, 4, 40), 32, ""},
      {"bad magic", bad_magic, 32, "the magic is not this layout's"},
      {"type 0", Raw(0, 0, 0), 32, "an unknown message type 0"},
      {"type 10", Raw(10, 0, 0), 32, "an unknown message type 10"},
      {"World is never sent by the guard", Raw(6, 1, 0), 32, "an unknown message type 6"},
      {"Login is never sent by the guard", Raw(7, 1, 1), 32, "an unknown message type 7"},
      {"Beat is never sent by the guard", Raw(9, 0, 0), 32, "an unknown message type 9"},
      {"type 0xffffffff", Raw(0xffffffffu, 0, 0), 32, "an unknown message type 4294967295"},
      {"HELLO protocol 0", Raw(1, 42, 0), 32, "HELLO speaks protocol version 0, not 1..4"},
      {"HELLO protocol 1", Raw(1, 42, 1), 32, ""},
      {"HELLO protocol 4", Raw(1, 42, 4), 32, ""},
      {"HELLO protocol 5", Raw(1, 42, 5), 32, "HELLO speaks protocol version 5, not 1..4"},
      {"HELD failed count", Raw(3, 10, 7), 32, ""},
      {"WELCOME carries the game pid", Raw(2, 1, 4294967295u), 32, ""},
      {"RELEASED reserved", Raw(4, 3, 1), 32, "Released's reserved field is 1, not 0"},
      {"KILL reserved", Raw(5, 1, 2), 32, "Kill's reserved field is 2, not 0"},
      {"LOGINACK reserved", Raw(8, 0, 4294967295u), 32,
       "LoginAck's reserved field is 4294967295, not 0"},
      {"LOGINACK", Raw(8, 3, 0), 32, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Frame> frame;
    // Starting from a non-empty text proves that TryDecode writes the problem in both outcomes and
    // clears it on success.
    std::string problem = "unchanged";
    const bool ok =
        PipeProtocol::TryDecode(c.bytes, c.count, WireLayout::Current(), frame, problem);
    EXPECT_EQ(problem, c.problem);
    // A frame is present exactly when the call succeeds and the expected problem is empty.
    EXPECT_EQ(ok, frame.has_value());
    EXPECT_EQ(ok, std::string(c.problem).empty());
  }
}

TEST(PipeProtocolTest, DecodedFrameCarriesTheFields) {
  const Bytes raw = Raw(1, 4242, 4);
  std::optional<Frame> frame;
  std::string problem;
  ASSERT_TRUE(PipeProtocol::TryDecode(raw, 32, WireLayout::Current(), frame, problem));
  EXPECT_EQ(frame->Type(), FrameType::Hello);
  EXPECT_EQ(frame->A(), 4242u);
  EXPECT_EQ(frame->B(), 4u);
  EXPECT_TRUE(frame->HasNonce(kNonce));
  EXPECT_EQ(frame->ToString(), "Hello(4242, 4)");
  // HasNonce compares all 16 bytes: a one-bit change in the last byte and a 15-byte prefix are
  // both refused.
  Bytes other = kNonce;
  other[15] ^= 1;
  EXPECT_FALSE(frame->HasNonce(other));
  EXPECT_FALSE(frame->HasNonce(Bytes(kNonce.begin(), kNonce.end() - 1)));
}

TEST(PipeProtocolTest, DecodeFollowsTheLayoutsPositions) {
  WireLayoutFields fields = WireLayout::CurrentFields();
  // Offsets name magic, type, A, B and nonce in that order, so this layout puts the magic at 28
  // and the nonce at 0, reversing the current arrangement.
  fields.control_offsets = {28, 24, 20, 16, 0};
  // Types 11..19 make Held's wire value 13 instead of 3.
  fields.frame_types = {11, 12, 13, 14, 15, 16, 17, 18, 19};
  const WireLayout layout(fields);
  const Frame held(FrameType::Held, 5, 2, kNonce);
  const Bytes bytes = PipeProtocol::Encode(held, layout);
  EXPECT_EQ(Bytes(bytes.begin() + 28, bytes.end()), (Bytes{'K', 'V', 'P', '1'}));
  // Only the low byte of the type field is checked, since 13 is written least significant byte
  // first at offset 24.
  EXPECT_EQ(bytes[24], 13);
  std::optional<Frame> frame;
  std::string problem;
  ASSERT_TRUE(PipeProtocol::TryDecode(bytes, 32, layout, frame, problem)) << problem;
  EXPECT_EQ(*frame, held);
  // Wire value 3 is no type of this layout.
  EXPECT_FALSE(PipeProtocol::TryDecode(PipeProtocol::Encode(held, WireLayout::Current()), 32,
                                       layout, frame, problem));
  // A frame encoded with the current layout has nonce bytes where this layout expects the magic,
  // so the magic check refuses it before its type is looked up.
  EXPECT_EQ(problem, "the magic is not this layout's");
}

TEST(PipeProtocolTest, EncodesAControlFrame) {
  // An A of 0x01020304 makes the byte order visible, and a B of all ones covers the top of the
  // 32-bit range.
  const Frame welcome(FrameType::Welcome, 0x01020304, 4294967295u, kNonce);
  EXPECT_EQ(PipeProtocol::Encode(welcome, WireLayout::Current()),
            FromHex("4b56503102000000040302"
                    "01ffffffff000102030405060708090a0b0c0d0e0f"));
  // The Frame constructor itself refuses a 15-byte nonce, so such a frame never reaches Encode.
  EXPECT_THROW(Frame(FrameType::Kill, 1, 0, Bytes(15)), ArgumentException);
}

// Fixed 66-byte LOGIN frames for two accounts. The second uses the longest account and password
// the limits allow, 14 and 16 bytes. Any change to the masking, padding or field positions changes
// these bytes.
TEST(PipeProtocolTest, LoginGoldenBytes) {
  const WireLayout& l = WireLayout::Current();
  struct Case {
    std::string account, password;
    Bytes ticket;
    const char* hex;
  };
  const std::vector<Case> cases = {
      {"kovaplayer",
       "hunter2",
       {0xde, 0xad, 0xbe, 0xef},
       "4b565031070000000a00000007000000000102030405060708090a0b0c0d0e0f"
       "e07e4861e094e3c6a257caa3adca62e50cd209a4ebae5e3a7014e903571c19f6"
       "9ac3"},
      {"abcdefghijklmn",
       "0123456789ABCDEF",
       {1, 2, 3, 4},
       "4b565031070000000e00000010000000000102030405060708090a0b0c0d0e0f"
       "3fd1f58aea99f6c3b75dccb2a1d2098961bc51e0b7e90f7d7423d13a165e5ab2"
       "df85"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    const SecretBytes frame =
        PipeProtocol::EncodeLogin(kNonce, Bytes(c.account.begin(), c.account.end()),
                                  Bytes(c.password.begin(), c.password.end()), c.ticket, l);
    // Copies the secret's span into a vector so that it can be compared with FromHex's output.
    EXPECT_EQ(Bytes(frame.span().begin(), frame.span().end()), FromHex(c.hex));
  }
}

TEST(PipeProtocolTest, LoginPadsWithZerosUnderTheMask) {
  const SecretBytes frame = PipeProtocol::EncodeLogin(kNonce, Bytes{'a'}, Bytes{'p'},
                                                      Bytes{9, 9, 9, 9}, WireLayout::Current());
  // 66 is LoginLength() of the current layout, whatever the lengths of the account and password.
  ASSERT_EQ(frame.size(), 66u);
  Bytes body(frame.span().begin() + 32, frame.span().end());
  // XOR with the same mask undoes the masking of bytes 32..65 and leaves the plain body.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] ^= wire::kLoginMask[i];
  Bytes expected(34, 0);
  // Body byte 0 is frame offset 32 (ticket), byte 4 is offset 36 (account) and byte 18 is offset
  // 50 (password). Every other byte is zero padding, which on the wire shows as the mask itself.
  expected[0] = expected[1] = expected[2] = expected[3] = 9;
  expected[4] = 'a';
  expected[18] = 'p';
  EXPECT_EQ(body, expected);
}

// Runs call and requires an ArgumentException with exactly this text. A normal return is a
// failure, and an exception of any other type propagates out of the test.
void ExpectArgumentError(const std::function<void()>& call, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no error, expected: " << text;
  } catch (const ArgumentException& e) {
    EXPECT_EQ(e.Message(), text);
  }
}

// Each case is bad in the argument it names and often in later ones too, such as the 3-byte
// ticket, so the message shows which check fires first: nonce of 16 bytes, then account of 1..14,
// then password of 1..16, then ticket of exactly 4.
TEST(PipeProtocolTest, LoginRefusesBadArgumentsInOrder) {
  const WireLayout& l = WireLayout::Current();
  const Bytes ok1(1, 'x'), acc15(15, 'x'), pw17(17, 'x'), t4(4), t3(3);
  auto login = [&](const Bytes& n, const Bytes& a, const Bytes& p, const Bytes& t) {
    // Copies the four arguments into the closure so that it outlives the temporaries passed to
    // login; l is taken by reference to the static Current().
    return [&, n, a, p, t] { PipeProtocol::EncodeLogin(n, a, p, t, l); };
  };
  ExpectArgumentError(login(Bytes(15), Bytes{}, Bytes{}, t3), "a nonce is 16 bytes");
  ExpectArgumentError(login(kNonce, Bytes{}, Bytes{}, t3), "an account is 1..14 bytes");
  ExpectArgumentError(login(kNonce, acc15, ok1, t4), "an account is 1..14 bytes");
  ExpectArgumentError(login(kNonce, ok1, Bytes{}, t3), "a password is 1..16 bytes");
  ExpectArgumentError(login(kNonce, ok1, pw17, t4), "a password is 1..16 bytes");
  ExpectArgumentError(login(kNonce, ok1, ok1, t3), "a ticket is 4 bytes");
  ExpectArgumentError(login(kNonce, ok1, ok1, Bytes(5)), "a ticket is 4 bytes");
}

TEST(PipeProtocolTest, EchoBeatGoldenBytes) {
  // An echo beat has no quote, no signature and an all-zero AK id, so the frame is only the
  // 96-byte fixed part: control header, gate nonce and AK id.
  const Bytes beat = PipeProtocol::EncodeBeat(kNonce, Sequence(32, 0x20), Bytes(32), {}, {},
                                              WireLayout::Current());
  EXPECT_EQ(beat, FromHex("4b565031090000000000000000000000000102030405060708090a0b0c0d0e0f"
                          "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
                          "0000000000000000000000000000000000000000000000000000000000000000"));
}

TEST(PipeProtocolTest, LargestBeatLaysOutItsBody) {
  const Bytes quote = Sequence(256, 0x40), signature = Sequence(520, 0x90);
  const Bytes ak = Sequence(32, 0xc0);
  const Bytes beat = PipeProtocol::EncodeBeat(kNonce, Sequence(32, 0x20), ak, quote, signature,
                                              WireLayout::Current());
  // 32 + 32 + 32 + 256 + 520 = 872, the kBeatMaxLength reached with the largest quote and
  // signature.
  ASSERT_EQ(beat.size(), 872u);
  EXPECT_EQ(Bytes(beat.begin(), beat.begin() + 32),
            FromHex("4b565031090000000001000008020000000102030405060708090a0b0c0d0e0f"));
  EXPECT_EQ(Bytes(beat.begin() + 32, beat.begin() + 64), Sequence(32, 0x20));
  EXPECT_EQ(Bytes(beat.begin() + 64, beat.begin() + 96), ak);
  EXPECT_EQ(Bytes(beat.begin() + 96, beat.begin() + 352), quote);
  EXPECT_EQ(Bytes(beat.begin() + 352, beat.end()), signature);

  std::optional<Frame> frame;
  std::string problem;
  ASSERT_TRUE(PipeProtocol::TryDecodeBeat(beat, 872, WireLayout::Current(), frame, problem))
      << problem;
  // The decoded BEAT carries the quote and signature lengths as A and B.
  EXPECT_EQ(*frame, Frame(FrameType::Beat, 256, 520, kNonce));
}

TEST(PipeProtocolTest, BeatRefusesBadArgumentsInOrder) {
  const WireLayout& l = WireLayout::Current();
  // ak0 is all zero, as an echo beat needs; ak1 is not.
  const Bytes g = Bytes(32), ak0 = Bytes(32), ak1 = Sequence(32, 1);
  auto beat = [&](Bytes n, Bytes gate, Bytes ak, std::size_t q, std::size_t s) {
    return [&l, n, gate, ak, q, s] {
      PipeProtocol::EncodeBeat(n, gate, ak, Bytes(q, 1), Bytes(s, 2), l);
    };
  };
  // As with LOGIN, the checks come in a fixed order: nonce of 16 bytes, gate nonce of 32, AK id of
  // 32, then the BeatLengthProblem texts, and last the rule that an echo beat's AK id is all zero.
  ExpectArgumentError(beat(Bytes(16 + 1), Bytes(1), Bytes(1), 1, 0), "a nonce is 16 bytes");
  ExpectArgumentError(beat(kNonce, Bytes(31), Bytes(1), 1, 0), "a gate nonce is 32 bytes");
  ExpectArgumentError(beat(kNonce, g, Bytes(33), 1, 0), "an AK id is 32 bytes");
  ExpectArgumentError(beat(kNonce, g, ak1, 1, 0),
                      "a BEAT with a quote of 1 bytes and a signature of 0: both or neither");
  // A 257-byte quote with a valid 520-byte signature isolates the quote limit; the next case
  // isolates the signature limit.
  ExpectArgumentError(beat(kNonce, g, ak1, 257, 520), "a BEAT quote of 257 bytes, more than 256");
  ExpectArgumentError(beat(kNonce, g, ak1, 256, 521),
                      "a BEAT signature of 521 bytes, more than 520");
  ExpectArgumentError(beat(kNonce, g, ak1, 0, 0), "an echo beat carries no AK id");
  EXPECT_EQ(PipeProtocol::EncodeBeat(kNonce, g, ak0, {}, {}, l).size(), 96u);
}

// The both-or-neither rule is checked before the size limits: 300 with 0 reports the pairing, not
// the 300-byte quote. When both lengths are too long, the quote is reported first.
TEST(PipeProtocolTest, BeatLengthProblemTable) {
  struct Case {
    std::uint64_t q, s;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, 0, ""},
      {1, 1, ""},
      {256, 520, ""},
      {0, 64, "a BEAT with a quote of 0 bytes and a signature of 64: both or neither"},
      {300, 0, "a BEAT with a quote of 300 bytes and a signature of 0: both or neither"},
      {257, 600, "a BEAT quote of 257 bytes, more than 256"},
      {256, 521, "a BEAT signature of 521 bytes, more than 520"},
      {4294967295u, 4294967295u, "a BEAT quote of 4294967295 bytes, more than 256"},
  };
  for (const auto& c : cases) EXPECT_EQ(PipeProtocol::BeatLengthProblem(c.q, c.s), c.text);
}

// A BEAT header written out by hand, followed by `body` bytes.
Bytes RawBeat(std::uint32_t type, std::uint32_t q, std::uint32_t s, std::size_t total,
              bool ak = false) {
  // The 32-byte header from Raw with the quote length as A and the signature length as B, then
  // zeros up to total; a total below 32 truncates the header.
  Bytes out = Raw(type, q, s);
  out.resize(total, 0);
  // Byte 70 lies in the AK id (bytes 64..95) and makes it non-zero; frames shorter than 96 bytes
  // have no AK id to mark.
  if (ak && total >= 96) out[70] = 1;
  return out;
}

// The order shown: count within 96..872 and within the buffer (both reported with the same text),
// then the magic, then type Beat, then BeatLengthProblem, then count equal to 96 plus both
// lengths, and last an all-zero AK id for an echo.
TEST(PipeProtocolTest, TryDecodeBeatTable) {
  Bytes bad_magic = RawBeat(9, 0, 0, 96);
  // Breaks the first magic byte of an otherwise valid echo beat.
  bad_magic[0] = 'X';
  // For "quote too long", 96 + 700 + 1 = 797 agrees with the count, so the refusal comes from the
  // quote limit. For "lengths disagree", 96 + 4 + 4 = 104 against a count of 100.
  const std::vector<DecodeCase> cases = {
      {"95 bytes", RawBeat(9, 0, 0, 95), 95, "a message of 95 bytes, not a BEAT (96..872)"},
      {"873 bytes", RawBeat(9, 257, 520, 873), 873, "a message of 873 bytes, not a BEAT (96..872)"},
      {"buffer shorter than count", RawBeat(9, 0, 0, 96), 97,
       "a message of 97 bytes, not a BEAT (96..872)"},
      {"negative count", RawBeat(9, 0, 0, 96), -5, "a message of -5 bytes, not a BEAT (96..872)"},
      {"bad magic", bad_magic, 96, "the magic is not this layout's"},
      {"a HELLO", RawBeat(1, 0, 0, 96), 96, "not a BEAT frame (type 1)"},
      {"type 10", RawBeat(10, 0, 0, 96), 96, "not a BEAT frame (type 10)"},
      {"quote without signature", RawBeat(9, 4, 0, 100), 100,
       "a BEAT with a quote of 4 bytes and a signature of 0: both or neither"},
      {"quote too long", RawBeat(9, 700, 1, 797), 797, "a BEAT quote of 700 bytes, more than 256"},
      {"lengths disagree", RawBeat(9, 4, 4, 100), 100, "a BEAT of 100 bytes whose lengths say 104"},
      {"echo naming an AK", RawBeat(9, 0, 0, 96, true), 96, "an echo BEAT that names an AK"},
      {"echo", RawBeat(9, 0, 0, 96), 96, ""},
      {"quoted beat may name an AK", RawBeat(9, 4, 4, 104, true), 104, ""},
      {"count within a larger buffer", RawBeat(9, 0, 0, 200), 96, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Frame> frame;
    std::string problem = "unchanged";
    const bool ok =
        PipeProtocol::TryDecodeBeat(c.bytes, c.count, WireLayout::Current(), frame, problem);
    EXPECT_EQ(problem, c.problem);
    EXPECT_EQ(ok, frame.has_value());
    EXPECT_EQ(ok, std::string(c.problem).empty());
  }
}

}  // namespace
}  // namespace kova::game
