/*
 * Checks the codec against hand-built byte arrays: big-endian order, refusal of reads and counts
 * past the end, the trailing-byte message, the TPM2B limit and the writer's growth rule.
 */
#include "tpm/tpm_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kova::tpm {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(TpmReaderTest, ReadsBigEndianAndRefusesReadsPastTheEnd) {
  const Bytes data{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
  TpmReader r(data);
  EXPECT_EQ(r.ReadU16(), 0x1234);
  EXPECT_EQ(r.ReadU32(), 0x56789ABCu);
  // Six of seven bytes are used, so a two-byte read fails; the failed read leaves the position
  // where it was, which lets ReadByte still return the last byte.
  EXPECT_THAT([&] { r.ReadU16(); },
              ThrowsMessage<TpmFormatException>("a TPM structure is truncated"));
  EXPECT_EQ(r.ReadByte(), 0xDE);
  EXPECT_THAT([&] { r.Need(-1); },
              ThrowsMessage<TpmFormatException>("a TPM structure is truncated"));
  r.RequireEnd("X");
}

TEST(TpmReaderTest, ReadBytesOfTheWholeRestLeavesTheReaderAtItsEnd) {
  const Bytes data{0, 3, 7, 8, 9};
  TpmReader r(data);
  // The count 3 at the front covers exactly the three bytes that follow it.
  EXPECT_THAT(r.ReadSized(), ElementsAre(7, 8, 9));
  EXPECT_EQ(r.Remaining(), 0u);
  TpmReader short_read(data);
  short_read.ReadU16();
  // After the two-byte count only three bytes remain, so asking for four throws.
  EXPECT_THROW(short_read.ReadBytes(4), TpmFormatException);
}

TEST(TpmReaderTest, RequireEndNamesTheStructureAndTheCount) {
  const Bytes data{1, 2, 3};
  EXPECT_THAT(
      [&] { TpmReader(data).RequireEnd("TPMT_SIGNATURE"); },
      ThrowsMessage<TpmFormatException>("TPMT_SIGNATURE has 3 trailing byte(s); not canonical"));
}

TEST(TpmWriterTest, WritesBigEndianAndSizedBuffers) {
  TpmWriter w;
  EXPECT_TRUE(w.ToBytes().empty());
  const Bytes payload{0xAA, 0xBB};
  // Sized writes the count 0, 2 ahead of the payload, while Bytes writes the payload alone.
  w.U16(0x0102).U32(0x03040506).Sized(payload).Bytes(payload);
  EXPECT_THAT(w.ToBytes(), ElementsAre(1, 2, 3, 4, 5, 6, 0, 2, 0xAA, 0xBB, 0xAA, 0xBB));
  EXPECT_THAT([&] { w.Sized(Bytes(65536)); }, ThrowsMessage<OverflowException>(HasSubstr("65536")));
  w.Sized(Bytes(65535));  // the largest a TPM2B can count
}

TEST(TpmWriterTest, GrowsByDoublingOrExactlyToWhatIsNeeded) {
  TpmWriter w(4);
  w.U16(1);
  w.Ensure(2);
  EXPECT_EQ(w.Capacity(), 4u);
  w.Ensure(3);
  EXPECT_EQ(w.Capacity(), 8u);
  w.Ensure(100);
  EXPECT_EQ(w.Capacity(), 102u);
}

}  // namespace
}  // namespace kova::tpm
