/*
 * Tests LayoutRecord::Check against WireLayout::Current(), first on byte vectors and then on
 * files. The helpers build inputs from the real record marker and layout id: Join concatenates
 * parts, Filler pads, Cut drops the last byte and OtherId changes one bit of the id. The table
 * shows the four results: no marker gives kNoRecord, one marker followed by this id gives
 * kThisLayout, one marker followed by anything else (even too few bytes) gives kOtherLayout, and a
 * second marker gives kUnreadable. The file tests check the size limit and that the file position
 * is put back whether the check succeeds or throws.
 */
#include "game/layout_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "testkit/platform/files_test_support.h"

namespace kova::game {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Marker() {
  const auto marker = WireLayout::RecordMarker();
  return Bytes(marker.begin(), marker.end());
}
Bytes Id() {
  const auto id = WireLayout::Current().LayoutId();
  return Bytes(id.begin(), id.end());
}
Bytes OtherId() {
  Bytes id = Id();
  // Flips the lowest bit of byte 15, the last of the 16 id bytes (Cut(Id()) is the table's 15-byte
  // case), so the two ids agree in every byte but the final one.
  id[15] ^= 0x01;
  return id;
}
// The input must not be empty.
Bytes Cut(Bytes bytes) {
  bytes.pop_back();
  return bytes;
}
Bytes Filler(std::size_t n) { return Bytes(n, 0xAB); }
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(LayoutRecordTest, ChecksTheBytes) {
  const Bytes marker = Marker();
  const struct {
    const char* name;
    Bytes bytes;
    LayoutMatch expected;
  } cases[] = {
      {"empty", {}, LayoutMatch::kNoRecord},
      {"no marker, an id alone", Join({Filler(100), Id()}), LayoutMatch::kNoRecord},
      {"a marker cut short", Cut(marker), LayoutMatch::kNoRecord},
      {"this layout at the start", Join({marker, Id(), Filler(9)}), LayoutMatch::kThisLayout},
      {"this layout at the very end", Join({Filler(40), marker, Id()}), LayoutMatch::kThisLayout},
      {"another layout", Join({Filler(3), marker, OtherId(), Filler(3)}),
       LayoutMatch::kOtherLayout},
      {"15 bytes after the marker", Join({marker, Cut(Id())}), LayoutMatch::kOtherLayout},
      {"the marker at the very end", Join({Filler(64), marker}), LayoutMatch::kOtherLayout},
      {"two markers, the first with this layout", Join({marker, Id(), marker, Id()}),
       LayoutMatch::kUnreadable},
      {"two markers back to back", Join({marker, marker}), LayoutMatch::kUnreadable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LayoutRecord::Check(c.bytes, WireLayout::Current()), c.expected) << c.name;
  }
}

class LayoutRecordFileTest : public ::testing::Test {
 protected:
  files::File Write(const Bytes& bytes) {
    const auto path = folder_ / "dsetup.dll";
    files::File file = files::File::Open(path, files::Access::kReadWrite,
                                         files::Disposition::kCreateAlways, files::Share::kRead);
    file.WriteAll(std::as_bytes(std::span(bytes)));
    return file;
  }
  files::test_support::TempFolder folder_;
};

TEST_F(LayoutRecordFileTest, ReadsUpToEightMebibytesAndKeepsThePosition) {
  // The filler leaves 24 bytes for the marker and the 16-byte id, so the file is exactly
  // kMaxFileBytes long with the record in its last bytes.
  Bytes largest = Filler(LayoutRecord::kMaxFileBytes - 24);
  largest = Join({largest, Marker(), Id()});
  files::File file = Write(largest);
  // An arbitrary start position, checked afterwards to show that Check puts it back.
  file.Seek(5);
  EXPECT_EQ(LayoutRecord::Check(file, WireLayout::Current()), LayoutMatch::kThisLayout);
  EXPECT_EQ(file.Position(), 5u);

  // Appending one byte at the end makes the file kMaxFileBytes + 1 bytes long, which Check reports
  // as kUnreadable.
  file.Seek(largest.size());
  file.WriteAll(std::string_view("x"));  // one byte past the limit
  file.Seek(2);
  EXPECT_EQ(LayoutRecord::Check(file, WireLayout::Current()), LayoutMatch::kUnreadable);
  EXPECT_EQ(file.Position(), 2u);
}

TEST_F(LayoutRecordFileTest, AFailedReadStillRestoresThePosition) {
  // The read-write handle is closed before the same file is opened again with write access only.
  Write(Join({Marker(), Id()})).Close();
  // A handle without read access: the read fails, the position stays.
  files::File file = files::File::Open(folder_ / "dsetup.dll", files::Access::kWrite,
                                       files::Disposition::kOpenExisting, files::Share::kRead);
  file.Seek(3);
  EXPECT_THROW(LayoutRecord::Check(file, WireLayout::Current()), kova::Exception);
  EXPECT_EQ(file.Position(), 3u);
}

}  // namespace
}  // namespace kova::game
