/*
 * Exercises FetchWindow without a network. The first test uses only TryAcquire and Release to show
 * slots and bytes each bounding the window. The second blocks a thread in Acquire and frees it
 * once by a release and once by a cancel.
 */
#include "updater/hosts/fetch_window.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/errors.h"

namespace kova::updater {
namespace {

TEST(FetchWindowTest, SlotsAndTheByteBudgetBothBound) {
  FetchWindow window(3, 100);
  EXPECT_TRUE(window.TryAcquire(60));
  EXPECT_FALSE(window.TryAcquire(41));  // a slot is free, the bytes are not
  EXPECT_TRUE(window.TryAcquire(40));
  EXPECT_FALSE(window.TryAcquire(1));  // the budget is spent
  window.Release(60);
  EXPECT_EQ(window.Available(), 2);
  // Releasing the 60-byte hold frees one slot of three and leaves the 40-byte one.
  EXPECT_EQ(window.BytesHeld(), 40);
  EXPECT_TRUE(window.TryAcquire(0));
  EXPECT_TRUE(window.TryAcquire(0));
  EXPECT_FALSE(window.TryAcquire(0));  // three slots taken
  window.Release(40);
  window.Release();
  window.Release();
  EXPECT_EQ(window.Available(), 3);
  EXPECT_EQ(window.BytesHeld(), 0);

  // A chunk larger than the whole budget still goes, alone.
  EXPECT_TRUE(window.TryAcquire(500));
  // Fits lets a cost past the budget through only while nothing is held, so with 500 held even one
  // byte is refused.
  EXPECT_FALSE(window.TryAcquire(1));
  window.Release(500);
  EXPECT_TRUE(window.TryAcquire(1));

  FetchWindow unbounded(2);
  EXPECT_TRUE(unbounded.TryAcquire(1'000'000));
  EXPECT_TRUE(unbounded.TryAcquire(1'000'000));
  EXPECT_FALSE(unbounded.TryAcquire(0));
}

TEST(FetchWindowTest, AWaiterForBytesGoesOnWhenTheyComeBackOrItIsCancelled) {
  FetchWindow window(4, 100);
  ASSERT_TRUE(window.TryAcquire(80));
  // 80 + 50 is over 100, so this waiter blocks until the release brings the held bytes to 0.
  std::thread waiter([&] { window.Acquire(CancelToken::None(), 50); });
  window.Release(80);
  waiter.join();
  EXPECT_EQ(window.BytesHeld(), 50);

  CancelSource cancel;
  std::thread cancelled(
      [&] { EXPECT_THROW(window.Acquire(cancel.Token(), 60), OperationCancelled); });
  cancel.Cancel();
  cancelled.join();
  // The cancelled waiter took nothing: one slot of four and 50 bytes stay held.
  EXPECT_EQ(window.BytesHeld(), 50);
  EXPECT_EQ(window.Available(), 3);
}

}  // namespace
}  // namespace kova::updater
