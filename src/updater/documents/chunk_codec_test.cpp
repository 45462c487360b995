/*
 * Tests ChunkCodec's decoding, refusal texts, header and frame-size probes, and compression
 * against fixtures built by the release testkit. Good raw and zstd chunks must decode to the
 * shared sample through both VerifyAndDecode and Decode. A table of damaged chunks pins the exact
 * message each entry point gives, always after the "chunk <id>: " prefix. VerifyAndDecode is held
 * to the stored size, the id hash and the raw size and hash, while Decode accepts some of those
 * mismatches. The last tests require Compress and the streaming CompressTo to produce one complete
 * frame that the decoder accepts.
 */
#include "updater/documents/chunk_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "testkit/release/refusal.h"
#include "testkit/release/zstd_specials.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

using testkit::Bytes;
using testkit::ChunkFixture;

// One 200,000-byte sample is shared by most tests; the "(any inflate)" check expects its length,
// 200000, right after the inflate text.
const Bytes kRaw = testkit::SampleBytes(200'000, 7);

TEST(ChunkCodecTest, GoodChunksDecodeToTheirRawBytes) {
  // Three fixtures over the same bytes: one stored raw, and two zstd ones with 1 and 19 passed to
  // ZstdChunk. Each must come back byte for byte from both entry points.
  for (const ChunkFixture& chunk : {testkit::RawChunk(kRaw), testkit::ZstdChunk(kRaw, 1),
                                    testkit::ZstdChunk(kRaw, 19)}) {
    SCOPED_TRACE(chunk.entry.codec);
    EXPECT_EQ(ChunkCodec::VerifyAndDecode(chunk.stored, chunk.entry), kRaw);
    EXPECT_EQ(ChunkCodec::Decode(chunk.stored, chunk.entry), kRaw);
  }
}

TEST(ChunkCodecTest, RawChunkIsMovedThroughWithoutCopy) {
  ChunkFixture chunk = testkit::RawChunk(kRaw);
  const std::uint8_t* data = chunk.stored.data();
  // The result must start at the address of the moved-in stored bytes, so a raw chunk handed over
  // by rvalue is passed through, not copied.
  EXPECT_EQ(ChunkCodec::VerifyAndDecode(std::move(chunk.stored), chunk.entry).data(), data);
}

// One row of the refusal table. Besides an exact text, or empty for acceptance, "(any)" leaves the
// message unchecked and "(any inflate)" checks only the inflate prefix plus the sample's size.
struct RefusalCase {
  const char* name;
  std::function<ChunkFixture()> make;
  // Expected message after "chunk <id>: "; empty when the call must succeed.
  std::string verify_and_decode;
  std::string decode;
};

TEST(ChunkCodecTest, RefusalsNameTheChunkAndTheCause) {
  const Bytes small = testkit::SampleBytes(1000, 3);
  // The trailing space is needed because each use appends the buffer size the frame was inflated
  // into, such as 999 or 200000.
  const std::string inflate = "zstd frame does not decode or inflates past raw_size ";
  const std::string truncated = "zstd frame does not decode (truncated or not a frame)";
  // The size of one frame alone, used to predict the trailing-byte count when a second frame
  // follows the first.
  const auto frame_size = [](const Bytes& raw) { return testkit::ZstdFrame(raw).size(); };
  const std::vector<RefusalCase> cases = {
      {"raw byte changed", [] { return testkit::WithFlippedByte(testkit::RawChunk(kRaw), 5); },
       "served bytes do not hash to its id", ""},
      {"zstd byte changed", [] { return testkit::WithFlippedByte(testkit::ZstdChunk(kRaw), 20); },
       "served bytes do not hash to its id", "(any)"},
      {"one stored byte missing",
       [] {
         ChunkFixture c = testkit::ZstdChunk(kRaw);
         // One byte short of the manifest's size: VerifyAndDecode reports both numbers, while
         // Decode only sees a truncated frame.
         c.stored.pop_back();
         return c;
       },
       std::to_string(testkit::ZstdFrame(kRaw).size() - 1) + " bytes stored, the manifest says " +
           std::to_string(testkit::ZstdFrame(kRaw).size()),
       truncated},
      {"skippable frame", [&] { return testkit::SkippableFrameChunk(small); },
       "not a zstd data frame", "not a zstd data frame"},
      {"256 MiB window", [&] { return testkit::WideWindowChunk(small); },
       "zstd frame asks for a 268435456-byte window, over 134217728",
       "zstd frame asks for a 268435456-byte window, over 134217728"},
      {"one trailing byte", [&] { return testkit::TrailingBytesChunk(small); },
       "1 bytes after the zstd frame", "1 bytes after the zstd frame"},
      {"two frames", [&] { return testkit::TwoFramesChunk(small, small); },
       std::to_string(frame_size(small)) + " bytes after the zstd frame",
       std::to_string(frame_size(small)) + " bytes after the zstd frame"},
      {"inflates to raw_size + 1", [&] { return testkit::RawSizeOffChunk(small, -1); },
       inflate + "999: Destination buffer is too small",
       inflate + "999: Destination buffer is too small"},
      {"inflates to raw_size + 1 without content size",
       [&] { return testkit::RawSizeOffChunk(small, -1, false); },
       inflate + "999: Destination buffer is too small",
       inflate + "999: Destination buffer is too small"},
      {"inflates to raw_size - 1", [&] { return testkit::RawSizeOffChunk(small, +1); },
       "decoded bytes do not match raw_size / raw_sha256", ""},
      {"truncated frame", [&] { return testkit::TruncatedChunk(small); }, truncated, truncated},
      {"empty stored bytes",
       [] {
         ChunkFixture c = testkit::ZstdChunk(kRaw);
         c.stored.clear();
         // The entry is rebuilt for the empty bytes so that the size and hash checks pass and the
         // refusal comes from decoding itself.
         c.entry = testkit::EntryFor(c.stored, kRaw, "zstd");
         return c;
       },
       truncated, truncated},
      {"corrupt block",
       [&] {
         Bytes stored = testkit::ZstdFrame(kRaw);
         // This damages a block in the middle; the entry is made from the damaged bytes, so only
         // inflation fails, with a library text the table does not pin.
         stored[stored.size() / 2] ^= 0xff;
         return ChunkFixture{stored, testkit::EntryFor(stored, kRaw, "zstd")};
       },
       "(any inflate)", "(any inflate)"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ChunkFixture chunk = c.make();
    const std::string prefix = "chunk " + chunk.entry.id + ": ";
    // An empty expectation means RefusalOf must report "accepted"; "(any)" runs the call but
    // checks nothing.
    auto check = [&](const std::string& expected, const std::function<void()>& call) {
      const std::string got = testkit::RefusalOf(call);
      if (expected.empty()) {
        EXPECT_EQ(got, "accepted");
      } else if (expected == "(any inflate)") {
        EXPECT_THAT(got, testing::StartsWith(prefix + inflate + std::to_string(kRaw.size())));
      } else if (expected != "(any)") {
        EXPECT_EQ(got, prefix + expected);
      }
    };
    check(c.verify_and_decode, [&] { ChunkCodec::VerifyAndDecode(chunk.stored, chunk.entry); });
    check(c.decode, [&] { ChunkCodec::Decode(chunk.stored, chunk.entry); });
  }
}

// The entry claims 1001 raw bytes for a 1000-byte frame, and Decode returns the 1000 bytes it
// inflated instead of refusing.
TEST(ChunkCodecTest, ShortFrameGivesTheShorterResultToDecode) {
  const Bytes small = testkit::SampleBytes(1000, 3);
  const ChunkFixture chunk = testkit::RawSizeOffChunk(small, +1);
  EXPECT_EQ(ChunkCodec::Decode(chunk.stored, chunk.entry), small);
}

TEST(ChunkCodecTest, HeaderProblems) {
  const Bytes small = testkit::SampleBytes(100, 9);
  // A well-formed frame has no header problem; the two short or arbitrary inputs below get the
  // same text.
  EXPECT_EQ(ChunkCodec::HeaderProblem(testkit::ZstdFrame(small)), std::nullopt);
  EXPECT_EQ(ChunkCodec::HeaderProblem(Bytes{0x28, 0xb5, 0x2f}), "zstd frame header does not decode");
  EXPECT_EQ(ChunkCodec::HeaderProblem(Bytes{1, 2, 3, 4, 5, 6, 7, 8}),
            "zstd frame header does not decode");
  // A skippable frame is refused as not being a data frame.
  EXPECT_EQ(ChunkCodec::HeaderProblem(testkit::SkippableFrameChunk(small).stored),
            "not a zstd data frame");
}

TEST(ChunkCodecTest, FrameSizeOfTheFirstFrame) {
  const Bytes small = testkit::SampleBytes(100, 9);
  const Bytes frame = testkit::ZstdFrame(small);
  // With two frames back to back, FrameSize measures only the first one.
  EXPECT_EQ(ChunkCodec::FrameSize(testkit::TwoFramesChunk(small, small).stored), frame.size());
  EXPECT_TRUE(ChunkCodec::IsError(ChunkCodec::FrameSize(testkit::TruncatedChunk(small).stored)));
}

TEST(ChunkCodecTest, CompressMakesOneLevelThreeFrame) {
  const Bytes frame = ChunkCodec::Compress(kRaw);
  // The output must equal the testkit frame built with 3 and be a single frame with nothing after
  // it.
  EXPECT_EQ(frame, testkit::ZstdFrame(kRaw, 3));
  EXPECT_EQ(ChunkCodec::FrameSize(frame), frame.size());
  const auto entry = testkit::EntryFor(frame, kRaw, "zstd");
  EXPECT_EQ(ChunkCodec::VerifyAndDecode(frame, entry), kRaw);
  // Empty input still compresses to a frame, which decodes back to no bytes.
  EXPECT_EQ(ChunkCodec::Decode(ChunkCodec::Compress(Bytes{}), testkit::EntryFor({}, {}, "zstd")),
            Bytes{});
}

TEST(ChunkCodecTest, CompressToHandsOverOneWholeFrameInBoundedPieces) {
  // Noise does not compress, so its frame needs several pieces.
  Bytes noise(3 * ChunkCodec::kPieceBytes + 17);
  // The shift-and-xor steps from a fixed seed give the same pseudo-random bytes on every run.
  std::uint64_t x = 88172645463325252ull;
  for (std::uint8_t& b : noise) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<std::uint8_t>(x);
  }
  for (const Bytes& raw : {noise, Bytes{}}) {
    SCOPED_TRACE(raw.size());
    Bytes frame;
    int pieces = 0;
    ChunkCodec::CompressTo(raw, [&](std::span<const std::uint8_t> piece) {
      EXPECT_LE(piece.size(), ChunkCodec::kPieceBytes);
      frame.insert(frame.end(), piece.begin(), piece.end());
      ++pieces;
    });
    // Incompressible input of 3 * kPieceBytes + 17 bytes cannot fit in three pieces, so it needs
    // at least 4; empty input still needs one.
    EXPECT_GE(pieces, raw.empty() ? 1 : 4);
    // The joined pieces must form exactly one frame, with a clean header, that verifies against
    // its own entry.
    EXPECT_EQ(ChunkCodec::FrameSize(frame), frame.size());
    EXPECT_EQ(ChunkCodec::HeaderProblem(frame), std::nullopt);
    EXPECT_EQ(ChunkCodec::VerifyAndDecode(frame, testkit::EntryFor(frame, raw, "zstd")), raw);
  }
}

}  // namespace
}  // namespace kova::updater
