/*
 * Table-driven checks of the byte formats. Each InstalledRecord and ReleasePin case states whether
 * Parse must accept the bytes and what it must yield. Formatting must round-trip, art record lines
 * must come out in path order with malformed lines skipped, and Utf16Order must follow UTF-16 code
 * units.
 */
#include "updater/state/state_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kova::updater {
namespace {

const std::string kSha(64, 'a');

TEST(InstalledRecordTest, LayoutTable) {
  struct Case {
    std::string bytes;
    bool valid;
    std::optional<std::string> stream = std::nullopt;
    std::string signature = {};
    std::string manifest = {};
  };
  const std::string first = "kova-installed-release 1\n";
  // Valid rows show leading zeros in the length, a stream id and a signature of exactly 65536
  // bytes. Invalid rows cover a sign, a trailing blank, a zero or too large length, too few
  // signature bytes, a missing line feed, another version, and stream ids that are upper case, 33
  // long or empty.
  const Case cases[] = {
      {first + "5\nSIGNA{\"m\":1}", true, std::nullopt, "SIGNA", "{\"m\":1}"},
      {first + "00005\nSIGNA", true, std::nullopt, "SIGNA", ""},
      {"kova-installed-release 1 stream=abc\n3\nSIG{}", true, "abc", "SIG", "{}"},
      {first + "+5\nSIGNA", false},
      {first + "05 \nSIGNA", false},
      {first + "0\n", false},
      {first + "6\nSIGNA", false},
      {first + "65537\n" + std::string(65537, 's'), false},
      {first + "65536\n" + std::string(65536, 's'), true, std::nullopt, std::string(65536, 's')},
      {first + "5", false},
      {"kova-installed-release 2\n5\nSIGNA", false},
      {"kova-installed-release 1 stream=ABC\n3\nSIG", false},
      {"kova-installed-release 1 stream=" + std::string(33, 'a') + "\n3\nSIG", false},
      {"kova-installed-release 1 stream=\n3\nSIG", false},
  };
  for (const Case& c : cases) {
    // Only the first 60 bytes are traced, keeping the 65536-byte cases readable in failure output.
    SCOPED_TRACE(c.bytes.substr(0, 60));
    const auto record = InstalledRecord::Parse(c.bytes);
    // ASSERT ends the test at the first case whose validity is wrong, before its fields are
    // compared.
    ASSERT_EQ(record.has_value(), c.valid);
    if (!record) continue;
    EXPECT_EQ(record->stream, c.stream);
    EXPECT_EQ(record->signature, c.signature);
    EXPECT_EQ(record->manifest, c.manifest);
  }
}

TEST(InstalledRecordTest, FormatRoundTrips) {
  const InstalledRecord record{"s-1", "SIG", "{\"v\":2}\n"};
  // The manifest's trailing line feed is kept because the manifest is all bytes after the
  // signature.
  EXPECT_EQ(record.Format(), "kova-installed-release 1 stream=s-1\n3\nSIG{\"v\":2}\n");
  const auto parsed = InstalledRecord::Parse(record.Format());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Format(), record.Format());
}

TEST(ReleasePinTest, ParseTable) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> version;
  };
  // Leading and trailing blanks and "\r\n" are trimmed, but the inner separator must be exactly
  // one blank.
  const Case cases[] = {
      {"5 " + kSha + "\n", 5},
      {"  5 " + kSha + " \r\n", 5},
      {"5  " + kSha + "\n", std::nullopt},
      {"5\t" + kSha + "\n", std::nullopt},
      {"5 " + std::string(64, 'A') + "\n", std::nullopt},
      {"5 " + kSha + " x\n", std::nullopt},
      {"-5 " + kSha + "\n", std::nullopt},
      {"5\n", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto pin = ReleasePin::Parse(c.text);
    EXPECT_EQ(pin ? std::optional(pin->version) : std::nullopt, c.version) << c.text;
  }
  EXPECT_EQ((ReleasePin{7, kSha}.Format()), "7 " + kSha + "\n");
}

TEST(ArtRecordTest, FormatSortsByPathAndParsePassesOverBadLines) {
  ArtRecord record;
  record["textures/b.utx"] = {kSha, 10, 638000000000000000};
  record["Maps/a.unr"] = {std::string(64, 'b'), 0, 1};
  // Maps/a.unr comes first because 'M' (0x4D) precedes 't' (0x74).
  const std::string text = ArtRecordFormat::Format(record);
  EXPECT_EQ(text, std::string(64, 'b') + "\t0\t1\tMaps/a.unr\n" + kSha +
                      "\t10\t638000000000000000\ttextures/b.utx\n");
  EXPECT_EQ(ArtRecordFormat::Parse(text), record);

  const std::string later = kSha + "\t11\t2\tMaps/a.unr\n";
  const std::string bad = kSha + "\t-1\t2\tx\n" + kSha + "\t1\t2\n" + std::string(63, 'a') +
                          "\t1\t2\ty\n" + kSha + "\t1\t2\tz\textra\n" + kSha + "\t1\t2a\tw\n";
  // The five bad lines have a negative size, three fields, a 63-digit hash, five fields and a
  // non-digit time, so only the later line changes the record, giving size 11 and time 2.
  const ArtRecord parsed = ArtRecordFormat::Parse(text + bad + later);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed.at("Maps/a.unr"), (ArtRecordEntry{kSha, 11, 2}));
}

TEST(OrdinalTest, OrdersByUtf16CodeUnits) {
  // U+FF5E sorts after U+1F600 in UTF-16 (0xFF5E > 0xD83D) but before it in UTF-8 bytes.
  std::vector<std::string> names = {"\xEF\xBD\x9E", "\xF0\x9F\x98\x80", "b", "a", "ab", "\xC3\xA9"};
  // The two-byte name sorts after the ASCII names, and the four-byte name before the three-byte
  // one.
  std::sort(names.begin(), names.end(), Utf16Order());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "b", "\xC3\xA9", "\xF0\x9F\x98\x80",
                                             "\xEF\xBD\x9E"}));
}

}  // namespace
}  // namespace kova::updater
