/*
 * Tests round trips for every tail length, the refusal of malformed text, and that only fully
 * padded encodings with zero spare bits count as canonical.
 */
#include "base/crypto/base64.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace kova {
namespace {

TEST(Base64Test, RoundTripsEveryTailLength) {
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    EXPECT_EQ(DecodeBase64(EncodeBase64(s)), s);
  }
  EXPECT_EQ(EncodeBase64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(EncodeBase64("fo"), "Zm8=");
}

TEST(Base64Test, RefusesWhatLenientDecodersAccept) {
  // Covers a short length, whitespace, a run of three '=', '=' inside a group, a URL-safe
  // character, and padding followed by more data.
  for (const char* bad : {"Zm9", "Zm 9v", "Zm9v\n", "Z===", "Zm=v", "====", "Zm9-", "Zm8=Zm8="}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(DecodeBase64(bad), FormatException);
  }
}

TEST(Base64Test, CanonicalFormHasNoPadBits) {
  EXPECT_TRUE(IsCanonicalBase64("Zm8="));
  // The spare bits of "9" differ from those of "8" but carry no data, so only the canonical check
  // refuses it.
  EXPECT_FALSE(IsCanonicalBase64("Zm9="));  // decodes to "fo" as well
  EXPECT_EQ(DecodeBase64("Zm9="), "fo");
  EXPECT_FALSE(IsCanonicalBase64("Zm9"));
}

TEST(Base64Test, ByteFormsAcceptOnlyTheCanonicalPaddedForm) {
  using Bytes = std::vector<std::uint8_t>;
  EXPECT_EQ(EncodeBase64(Bytes{}), "");
  EXPECT_EQ(EncodeBase64(Bytes{'f'}), "Zg==");
  EXPECT_EQ(EncodeBase64(Bytes{0xFB, 0xFF}), "+/8=");
  EXPECT_EQ(DecodeCanonicalBase64("Zm9vYg=="), (Bytes{'f', 'o', 'o', 'b'}));
  EXPECT_EQ(DecodeCanonicalBase64("+/8="), (Bytes{0xFB, 0xFF}));
  for (const char* bad : {"Zg", "Zg=", "-_8=", "Zm 9v", "Zh==", "Z===", "=Zg=", "Zg==Zg=="}) {
    EXPECT_EQ(DecodeCanonicalBase64(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace kova
