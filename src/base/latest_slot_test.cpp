/*
 * Tests LatestSlot on one thread and with a taker on a second thread: unread values being
 * replaced, Take blocking, Close, and cancellation.
 */
#include "base/latest_slot.h"

#include <gtest/gtest.h>

#include <future>

#include "base/errors.h"

namespace kova {
namespace {

using namespace std::chrono_literals;

TEST(LatestSlotTest, PutDropsTheOldestUnreadValue) {
  LatestSlot<int> slot;
  EXPECT_EQ(slot.Put(1), PutResult::kStored);
  EXPECT_EQ(slot.Put(2), PutResult::kReplaced);
  // Each put over an unread value replaces it, so only 3 is left to take.
  EXPECT_EQ(slot.Put(3), PutResult::kReplaced);
  EXPECT_EQ(slot.Take(CancelToken()), 3);
  EXPECT_EQ(slot.TryTake(), std::nullopt);
  EXPECT_EQ(slot.Put(4), PutResult::kStored);
  EXPECT_EQ(NameOf(PutResult::kReplaced), "Replaced");
}

TEST(LatestSlotTest, TakeWaitsForAPut) {
  LatestSlot<int> slot;
  auto taker = std::async(std::launch::async, [&] { return slot.Take(CancelToken()); });
  // The taker is still waiting after 10 ms: Take blocks while the slot is empty.
  EXPECT_EQ(taker.wait_for(10ms), std::future_status::timeout);
  slot.Put(7);
  EXPECT_EQ(taker.get(), 7);
}

TEST(LatestSlotTest, CloseWakesTakersAfterTheLastValueIsRead) {
  LatestSlot<int> slot;
  auto taker = std::async(std::launch::async, [&] { return slot.Take(CancelToken()); });
  EXPECT_EQ(taker.wait_for(10ms), std::future_status::timeout);
  slot.Close();
  EXPECT_EQ(taker.get(), std::nullopt);

  LatestSlot<int> unread;
  unread.Put(1);
  unread.Close();
  EXPECT_EQ(unread.Put(2), PutResult::kClosed);
  // The value put before Close is still handed out; only after that does Take return nothing.
  EXPECT_EQ(unread.Take(CancelToken()), 1);
  EXPECT_EQ(unread.Take(CancelToken()), std::nullopt);
}

TEST(LatestSlotTest, CancelEndsTake) {
  LatestSlot<int> slot;
  CancelSource source;
  auto taker = std::async(std::launch::async, [&] { return slot.Take(source.Token()); });
  EXPECT_EQ(taker.wait_for(10ms), std::future_status::timeout);
  source.Cancel();
  EXPECT_THROW(taker.get(), OperationCancelled);
  // An already cancelled token makes Take throw even though a value waits, because the cancel
  // check comes first.
  slot.Put(1);
  EXPECT_THROW(slot.Take(source.Token()), OperationCancelled);
}

}  // namespace
}  // namespace kova
