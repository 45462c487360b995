/*
 * Checks CanonicalJson against its contract: the exact refusal message for each grammar, range,
 * depth, ASCII, duplicate-key and form violation, the accepted limits, a round trip through the
 * testkit writer, which texts a viewing parse leaves in the input, the encoder's escapes and key
 * order, and code-point comparison. The refusal cases also pin down precedence: grammar errors and
 * trailing data are reported before a non-canonical form, and a duplicate key before the form
 * check.
 */
#include "updater/documents/canonical_json.h"

#include <gtest/gtest.h>

#include <climits>

#include "testkit/release/canonical_writer.h"
#include "testkit/release/refusal.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

// Parses under the name "doc", so every expected message starts with "doc"; a case that must parse
// expects the literal "accepted" instead.
std::string RefusalOf(std::string_view bytes) {
  return testkit::RefusalOf([&] { CanonicalJson::Parse(bytes, "doc"); });
}

// Builds `depth` nested arrays around `inner`, plus the final line feed. Nested(33, "1") puts the
// integer at byte 33, one level deeper than Nested(33, "") or Nested(32, "1"), which both parse;
// that one extra level is refused.
std::string Nested(int depth, std::string_view inner) {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']') + "\n";
}

TEST(CanonicalJsonTest, RefusesWithTheExactMessage) {
  struct Case {
    std::string input;
    std::string message;
  };
  // The three message stems: grammar errors carry a zero-based byte offset, while form failures
  // carry none.
  const std::string grammar = "doc is not canonical JSON: ";
  const std::string form = "doc bytes are not in canonical form";
  const std::string trailing = form + " (trailing data or no final newline)";
  // Offsets are where the problem is seen, not where the token starts. "tru" ends at byte 3, its
  // length. In "1.0" it is the '.' at byte 1. In "01" it is byte 2, after both digits.
  const Case cases[] = {
      {"", grammar + "unexpected end at byte 0"},
      {"tru", grammar + "unexpected end at byte 3"},
      {"\"abc", grammar + "unexpected end at byte 4"},
      {"\"a\\", grammar + "unexpected end at byte 3"},
      {"{}", trailing},
      {"{}\n\n", trailing},
      {"[1,2]x\n", trailing},
      {"-0\n", form},
      {"{\"b\":1,\"a\":2}\n", form},
      {"\"\\u0041\"\n", form},
      {"\"\x7f\"\n", form},
      {"\"\\u00E9\"\n", grammar + "a \\u escape that is not lower-case hex at byte 3"},
      {"\"\\u12\"\n", grammar + "a \\u escape that is not lower-case hex at byte 3"},
      {"\"\\u12\n", grammar + "a short \\u escape at byte 3"},
      {"\"\\/\"\n", grammar + "an escape the canonical form never writes at byte 3"},
      {"\"a\nb\"\n", grammar + "a raw control character in a string at byte 3"},
      {"\"\xc3\xa9\"\n", "doc is not ASCII"},
      {"1.0\n", grammar + "a number that is not an integer at byte 1"},
      {"1e3\n", grammar + "a number that is not an integer at byte 1"},
      {"-5E1\n", grammar + "a number that is not an integer at byte 2"},
      {"9223372036854775808\n", grammar + "an integer out of range at byte 19"},
      {"-9223372036854775809\n", grammar + "an integer out of range at byte 20"},
      {"99999999999999999999999\n", grammar + "an integer out of range at byte 23"},
      {"01\n", grammar + "a number with a leading zero at byte 2"},
      {"-00\n", grammar + "a number with a leading zero at byte 3"},
      {"-\n", grammar + "a number without digits at byte 1"},
      {"-a\n", grammar + "a number without digits at byte 1"},
      {"{\"a\":1,\"a\":1}\n", "doc: duplicate JSON key 'a'"},
      // Out of order first, then a repeat of an earlier, not the previous, key.
      {"{\"b\":1,\"c\":2,\"a\":3,\"b\":4}\n", "doc: duplicate JSON key 'b'"},
      // Not canonical so far, but a later grammar error or trailing data is what is reported.
      {"{\"b\":1,\"a\":2,}\n", grammar + "expected a key at byte 13"},
      {"[-0,\"\\u0041\"]x\n", trailing},
      {"\"\\u0009\"\n", form},
      {"\"\\u001f\\u007f\\\"\"\n", "accepted"},
      {"{\"a\":1,}\n", grammar + "expected a key at byte 7"},
      {"{ }\n", grammar + "expected a key at byte 1"},
      {"{1:2}\n", grammar + "expected a key at byte 1"},
      {" {}\n", grammar + "unexpected character at byte 0"},
      {"x\n", grammar + "unexpected character at byte 0"},
      {"[1,]\n", grammar + "unexpected character at byte 3"},
      {"[1 ]\n", grammar + "expected ']' at byte 2"},
      {"{\"a\" :1}\n", grammar + "expected ':' at byte 4"},
      {"{\"a\":1 }\n", grammar + "expected '}' at byte 6"},
      {"tru\n", grammar + "expected 'e' at byte 3"},
      {"nulL\n", grammar + "expected 'l' at byte 3"},
      {Nested(33, "1"), grammar + "nested too deeply at byte 33"},
      {Nested(34, ""), grammar + "nested too deeply at byte 33"},
  };
  // SCOPED_TRACE prints the failing input, since many cases share the same message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(RefusalOf(c.input), c.message);
  }
}

TEST(CanonicalJsonTest, DuplicateKeyIsRefusedEvenInAnOtherwiseCanonicalDocument) {
  // Sorted and escaped canonically, but the key repeats deeper down.
  EXPECT_EQ(RefusalOf("{\"a\":{\"k\\u00e9\":1,\"k\\u00e9\":2}}\n"),
            "doc: duplicate JSON key 'k\xc3\xa9'");
}

TEST(CanonicalJsonTest, ReadsTheLimitsOfTheGrammar) {
  EXPECT_EQ(CanonicalJson::Parse("{}\n", "doc").Kind(), JsonKind::Object);
  // Both int64 ends parse exactly; one past either end is refused above as out of range.
  EXPECT_EQ(CanonicalJson::Parse("-9223372036854775808\n", "doc").Int(), INT64_MIN);
  EXPECT_EQ(CanonicalJson::Parse("9223372036854775807\n", "doc").Int(), INT64_MAX);
  EXPECT_EQ(CanonicalJson::Parse(Nested(33, ""), "doc").Kind(), JsonKind::Array);
  EXPECT_EQ(CanonicalJson::Parse(Nested(32, "1"), "doc").Kind(), JsonKind::Array);
  // An escaped lone surrogate is kept as it stands.
  EXPECT_EQ(CanonicalJson::Parse("\"\\ud800x\"\n", "doc").String(), std::u16string(u"\xd800x"));
  // Escaped units that form a pair are one code point, and lone ones around it stay lone.
  const std::string units = "\"\\udc00\\ud83d\\ude00\\ud83d\"\n";
  // The input holds a lone low surrogate, a valid pair, then a lone high surrogate.
  const JsonValue pair = CanonicalJson::Parse(units, "doc");
  EXPECT_EQ(pair.String(), std::u16string(u"\xdc00\U0001F600\xd83d"));
  // Utf8 turns each lone surrogate into U+FFFD's bytes, but Encode still writes the original
  // escapes back byte for byte.
  EXPECT_EQ(pair.Utf8(), "\xef\xbf\xbd\xf0\x9f\x98\x80\xef\xbf\xbd");
  EXPECT_EQ(CanonicalJson::Encode(pair), units);
}

TEST(CanonicalJsonTest, ReadsTheTestkitWritersOutputIntoTheSameTree) {
  using testkit::TkJson;
  // Keys are given out of order; the writer's output must parse into code-point order, with U+FFFD
  // before U+1F600 even though its UTF-16 unit (0xFFFD) is above the pair's first unit (0xD83D).
  const std::string bytes =
      TkJson()
          .Set("list", TkJson::Array{-3, true, TkJson(), "\xf0\x9f\x98\x80\t"})
          .Set("\xef\xbf\xbd", "x")
          .Set("\xf0\x9f\x98\x80", TkJson().Set("n", 0))
          .Write();
  JsonValue doc = CanonicalJson::Parse(bytes, "doc");
  ASSERT_EQ(doc.Members().size(), 3u);
  EXPECT_EQ(doc.Members()[0].first, "list");
  EXPECT_EQ(doc.Members()[1].first, "\xef\xbf\xbd");
  EXPECT_EQ(doc.Members()[2].first, "\xf0\x9f\x98\x80");
  const auto& list = doc["list"].Items();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].Int(), -3);
  EXPECT_TRUE(list[1].AsBool());
  EXPECT_TRUE(list[2].IsNull());
  EXPECT_EQ(list[3].Utf8(), "\xf0\x9f\x98\x80\t");
  EXPECT_EQ(doc["\xf0\x9f\x98\x80"]["n"].Kind(), JsonKind::Integer);
  // Indexing a missing key yields null rather than throwing.
  EXPECT_TRUE(doc["absent"].IsNull());
  // Re-encoding reproduces the writer's bytes exactly, so the two writers agree on canonical form.
  EXPECT_EQ(CanonicalJson::Encode(doc), bytes);
}

TEST(CanonicalJsonTest, ViewingReadKeepsPlainTextsInTheBytesAndCopiesEscapedOnes) {
  // The key "a\n" and the emoji string are escaped, so a viewing parse must copy them; "plain" and
  // "key" are not.
  const std::string bytes = "{\"a\\n\":[\"plain\",\"\\ud83d\\ude00\"],\"key\":\"x\"}\n";
  const JsonValue doc = CanonicalJson::ParseViewing(bytes, "doc");
  EXPECT_EQ(CanonicalJson::Encode(doc), bytes);
  auto in_bytes = [&](std::string_view text) {
    return text.data() >= bytes.data() && text.data() < bytes.data() + bytes.size();
  };
  ASSERT_EQ(doc.Members().size(), 2u);
  EXPECT_FALSE(in_bytes(doc.Members()[0].first));
  EXPECT_TRUE(in_bytes(doc.Members()[1].first));
  const auto& list = doc["a\n"].Items();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(in_bytes(list[0].Text()));
  EXPECT_FALSE(in_bytes(list[1].Text()));
  // A copy of the tree keeps its texts; the copied owned ones move with it.
  const JsonValue copy = doc;
  EXPECT_EQ(copy["a\n"].Items()[1].Utf8(), "\xf0\x9f\x98\x80");
  // The ordinary Parse copies even plain texts, so its tree does not depend on `bytes` living on.
  EXPECT_FALSE(in_bytes(CanonicalJson::Parse(bytes, "doc")["key"].Text()));
}

TEST(CanonicalJsonTest, EncodesStringsAndSortsKeysByCodePoint) {
  // Keys are given out of order, and the string mixes every short escape, other control
  // characters, DEL, '~', a non-ASCII character and a lone surrogate.
  JsonValue v = JsonValue::Object({
      {"\xf0\x9f\x98\x80", JsonValue::Integer(INT64_MIN)},
      {"\xef\xbf\xbd", JsonValue::String(u"\"\\\b\f\n\r\t\x01\x7f~\xe9\xd800")},
      {"a", JsonValue::Array({JsonValue::Bool(false), JsonValue::Null(), JsonValue::Object({})})},
  });
  EXPECT_EQ(CanonicalJson::Encode(v),
            "{\"a\":[false,null,{}],"
            "\"\\ufffd\":\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u007f~\\u00e9\\ud800\","
            "\"\\ud83d\\ude00\":-9223372036854775808}\n");
}

TEST(CanonicalJsonTest, ComparesByCodePointNotByUtf16Unit) {
  struct Case {
    std::u16string a, b;
    int expected;
  };
  const Case cases[] = {
      {u"a", u"b", -1},
      {u"", u"a", -1},
      {u"ab", u"a", 1},
      {u"same", u"same", 0},
      {u"\xfffd", u"\U0001F600", -1},  // unit order would say the reverse
      {u"\xd800", u"\xe000", -1},      // a lone surrogate is its own value
      {u"\xd83d", u"\U0001F600", -1},  // lone high surrogate below the pair's code point
  };
  // Each case is also checked reversed, so the comparison must be antisymmetric and not only right
  // in one direction.
  for (const Case& c : cases) {
    EXPECT_EQ(CanonicalJson::CompareCodePoints(c.a, c.b), c.expected);
    EXPECT_EQ(CanonicalJson::CompareCodePoints(c.b, c.a), -c.expected);
  }
}

}  // namespace
}  // namespace kova::updater
