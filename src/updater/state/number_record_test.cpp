/*
 * Tests NumberRecord's parsing bounds, the two policies for a file over the 64-byte cap, raising,
 * and that concurrent raises of one file end at the highest value.
 */
#include "updater/state/number_record.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testkit/updater/test_folder.h"
#include "updater/documents/updater_errors.h"
#include "updater/state/file_util.h"

namespace kova::updater {
namespace {

using OverCap = NumberRecord::OverCap;

TEST(NumberRecordTest, ParseForms) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
  };
  // 9007199254740991 is kMaxValue, 2^53 - 1; one more, an overflowing 23-digit number, signs,
  // inner spaces and empty text all give none.
  const Case cases[] = {
      {"12\n", 12},
      {" 12\r\n", 12},
      {"0042\n", 42},
      {"\t7 \n\n", 7},
      {"9007199254740991\n", 9007199254740991},
      {"9007199254740992\n", std::nullopt},
      {"99999999999999999999999\n", std::nullopt},
      {"12a\n", std::nullopt},
      {"-1\n", std::nullopt},
      {"+1\n", std::nullopt},
      {"1 2\n", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberRecord::Parse(c.text), c.value) << c.text;
  }
  EXPECT_EQ(NumberRecord::Format(12), "12\n");
}

TEST(NumberRecordTest, CapDecidesBetweenZeroAndRefusal) {
  TestFolder dir;
  // 62 spaces plus "5\n" make exactly 64 bytes, at the cap; the next file is 65 bytes, one over.
  const auto at_cap = dir.Touch("at", std::string(62, ' ') + "5\n");
  const auto past_cap = dir.Touch("past", std::string(63, ' ') + "5\n");
  EXPECT_EQ(NumberRecord::Load(at_cap, "at", OverCap::kRefuses), 5);
  EXPECT_EQ(NumberRecord::Load(past_cap, "past", OverCap::kReadsAsZero), 0);
  try {
    NumberRecord::Load(past_cap, "past", OverCap::kRefuses);
    FAIL() << "no refusal";
  } catch (const RefusedException& e) {
    EXPECT_EQ(e.Message(), "past: larger than 64 bytes");
  }
  // A missing file reads as 0 even under kRefuses.
  EXPECT_EQ(NumberRecord::Load(dir.path() / "missing", "missing", OverCap::kRefuses), 0);
  // A folder at the path fails to read, and LoadOrZero turns that failure into 0.
  EXPECT_EQ(NumberRecord::LoadOrZero(dir.MakeFolder("folder"), "folder"), 0);
}

TEST(NumberRecordTest, RaiseOnlyRises) {
  TestFolder dir;
  const auto path = dir.path() / "floor";
  EXPECT_TRUE(NumberRecord::Raise(path, 5, "floor", OverCap::kReadsAsZero));
  EXPECT_FALSE(NumberRecord::Raise(path, 5, "floor", OverCap::kReadsAsZero));
  EXPECT_FALSE(NumberRecord::Raise(path, 4, "floor", OverCap::kReadsAsZero));
  EXPECT_EQ(FileUtil::ReadCapped(path, 64, "floor"), "5\n");
  // A damaged record reads as 0 and is replaced by any raise.
  dir.Touch("floor", "junk");
  EXPECT_TRUE(NumberRecord::Raise(path, 1, "floor", OverCap::kReadsAsZero));
  EXPECT_EQ(NumberRecord::Load(path, "floor", OverCap::kRefuses), 1);
}

TEST(NumberRecordTest, ConcurrentRaisesOfOneRecordKeepTheHighest) {
  TestFolder dir;
  const auto path = dir.path() / "floor";
  constexpr int kThreads = 8;
  constexpr int kValues = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Interleaved values: every thread writes rising and falling ones.
      for (int i = 0; i < kValues; ++i) {
        // With 8 threads and 40 values, thread t writes i*8+t for even i and (40-i)*8+t for odd i;
        // i=1 gives its top value 312+t, so the highest overall, 319, comes early and most later
        // raises are lower.
        const int value = (i % 2 == 0) ? i * kThreads + t : (kValues - i) * kThreads + t;
        NumberRecord::Raise(path, value, "floor", OverCap::kRefuses);
        // Raise never lowers the record, so after its own raise a thread reads at least its value,
        // whatever the others wrote.
        ASSERT_GE(NumberRecord::Load(path, "floor", OverCap::kRefuses), value);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // (40-1)*8+8-1 = 319, thread 7's value at i=1.
  EXPECT_EQ(NumberRecord::Load(path, "floor", OverCap::kRefuses),
            (kValues - 1) * kThreads + kThreads - 1);
}

}  // namespace
}  // namespace kova::updater
