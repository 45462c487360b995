/*
 * Tests DerCerts scanning on blobs built from long-form SEQUENCEs surrounded by stray bytes and
 * malformed headers. It checks the minimum-length filter and that EncodedLength rejects each bad
 * header on its own.
 */
#include "tpm/der_certs.h"

#include <gtest/gtest.h>

namespace kova::tpm {
namespace {

// A SEQUENCE of exactly `total` bytes with a two-byte long-form length (total >= 260).
Bytes Sequence(std::size_t total, std::uint8_t fill) {
  std::size_t content = total - 4;
  Bytes b{0x30, 0x82, static_cast<std::uint8_t>(content >> 8), static_cast<std::uint8_t>(content)};
  b.insert(b.end(), content, fill);
  // The scan must take the whole sequence and resume after it, so this inner tag never starts a
  // certificate of its own.
  b[4] = 0x30;  // an inner SEQUENCE tag must not split the certificate
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(DerCertsTest, FindsCertificatesBetweenStrayBytes) {
  Bytes a = Sequence(700, 0xA1), b = Sequence(900, 0xB2);
  // Header 0x30 0x81 0xC5 plus 197 content bytes make 200 bytes, below 256 but above 100, hence
  // two results at 256 and three at 100.
  Bytes small{0x30, 0x81, 0xC5};  // a 200-byte SEQUENCE
  small.insert(small.end(), 197, 0x01);
  // The final lone 0x30 is too short to carry a length and is skipped.
  Bytes data = Concat({Bytes(10, 0), a, Bytes(10, 0), small, b, Bytes{0x30}});
  std::vector<Bytes> found = DerCerts::SplitTopLevelSequences(data, 256);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], a);
  EXPECT_EQ(found[1], b);
  EXPECT_EQ(DerCerts::SplitTopLevelSequences(data, 100).size(), 3u);
  EXPECT_TRUE(DerCerts::SplitTopLevelSequences({}, 256).empty());
}

TEST(DerCertsTest, MalformedHeadersAreSkipped) {
  Bytes cert = Sequence(300, 0x5A);
  struct Case {
    const char* what;
    Bytes prefix;
  };
  const Case cases[] = {
      {"indefinite length", {0x30, 0x80, 0x00, 0x00}},
      {"non-minimal long form", {0x30, 0x81, 0x05, 1, 2, 3, 4, 5}},
      {"leading zero length byte", {0x30, 0x82, 0x00, 0x05, 1, 2, 3, 4, 5}},
      {"length past the end", {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"five length bytes", {0x30, 0x85, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> found = DerCerts::SplitTopLevelSequences(Concat({c.prefix, cert}), 1);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back(), cert);
    EXPECT_EQ(DerCerts::EncodedLength(c.prefix), 0u);
  }
  // One byte short, the certificate's declared length runs past the data, so nothing of 256 bytes
  // or more is found.
  Bytes cut = cert;
  cut.pop_back();
  EXPECT_TRUE(DerCerts::SplitTopLevelSequences(cut, 256).empty());
}

}  // namespace
}  // namespace kova::tpm
