/*
 * Checks the text helpers against fixed inputs: a UTF-8 round trip with one character of each
 * encoded length, replacement of malformed input, ICU general categories, NFKC, white space, ASCII
 * folding, and FormatFixed's rounding of halves on shortest decimal digits.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace kova::text {
namespace {

TEST(TextTest, Utf8Utf16RoundTripAndCounts) {
  // Holds one code point each of one, two, three and four bytes; the last needs a surrogate pair,
  // which makes five UTF-16 units.
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  EXPECT_EQ(Utf16Length(s), 5u);
  EXPECT_EQ(CodePointCount(s), 4u);
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
  EXPECT_TRUE(IsValidUtf8(s));
}

TEST(TextTest, InvalidSequencesBecomeReplacementCharacters) {
  EXPECT_FALSE(IsValidUtf8("\xC3"));
  // A surrogate encoded in UTF-8 is ill-formed, even though its bits fit the three-byte pattern.
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // an encoded surrogate
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  // A lone lead surrogate comes out as the three bytes of U+FFFD.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(TextTest, Categories) {
  EXPECT_EQ(CategoryOf(U'A'), Category::kUppercaseLetter);
  EXPECT_EQ(CategoryOf(U' '), Category::kSpaceSeparator);
  EXPECT_EQ(CategoryOf(U'\n'), Category::kControl);
  EXPECT_EQ(CategoryOf(0x200B), Category::kFormat);
  EXPECT_EQ(CategoryOf(0x2028), Category::kLineSeparator);
  EXPECT_EQ(CategoryOf(0xE000), Category::kPrivateUse);
  EXPECT_EQ(CategoryOf(0x0378), Category::kUnassigned);
  EXPECT_EQ(CategoryOfUnit(0xD83D), Category::kSurrogate);
}

TEST(TextTest, Nfkc) {
  EXPECT_EQ(NormalizeNfkc("\xEF\xAC\x81"), "fi");          // the fi ligature
  EXPECT_EQ(NormalizeNfkc("e\xCC\x81"), "\xC3\xA9");       // e + combining acute
  EXPECT_TRUE(IsNfkc("plain text"));
  EXPECT_FALSE(IsNfkc("\xEF\xBC\xA1"));                    // fullwidth A
}

TEST(TextTest, WhiteSpace) {
  EXPECT_TRUE(IsNullOrWhiteSpace(""));
  // Includes U+00A0, the no-break space, which is in Zs.
  EXPECT_TRUE(IsNullOrWhiteSpace(" \t\r\n\xC2\xA0"));
  EXPECT_FALSE(IsNullOrWhiteSpace(" x "));
}

TEST(TextTest, AsciiFolding) {
  EXPECT_TRUE(EqualsIgnoreAsciiCase("Client.ZIP", "client.zip"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("\xC3\x89", "\xC3\xA9"));  // only ASCII folds
  EXPECT_TRUE(EndsWithIgnoreAsciiCase("C:/x/PACK.Zip", ".zip"));
  // A suffix longer than the string yields false, not an error.
  EXPECT_FALSE(EndsWithIgnoreAsciiCase("zip", ".zip"));
}

TEST(TextTest, FormatFixedRoundsHalfAwayFromZero) {
  struct Case {
    double value;
    int decimals;
    const char* want;
  } cases[] = {
      {0.25, 1, "0.3"},   {0.35, 1, "0.4"},   {-0.25, 1, "-0.3"}, {0.05, 1, "0.1"},
      {0.04, 1, "0.0"},   {-0.04, 1, "0.0"},  {9.95, 1, "10.0"},  {999.5, 0, "1000"},
      {1.005, 2, "1.01"}, {1234.5678, 3, "1234.568"}, {0.0, 3, "0.000"}, {1e-7, 2, "0.00"},
      {123456789.0, 1, "123456789.0"}, {2.5, 0, "3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFixed(c.value, c.decimals), c.want) << c.value << " " << c.decimals;
  }
  EXPECT_EQ(FormatUpTo(1.5, 3), "1.5");
  EXPECT_EQ(FormatUpTo(2.0, 3), "2");
  EXPECT_EQ(FormatUpTo(0.1234, 3), "0.123");
}

}  // namespace
}  // namespace kova::text
