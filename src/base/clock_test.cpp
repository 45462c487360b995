/*
 * Tests that the manual clock moves forward and refuses to go back, that Unix milliseconds
 * round-trip, and that the real clock tracks the system time.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace kova {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockTest, AdvanceMovesWallAndSteadyTogether) {
  ManualClock clock(FromUnixMillis(1'000'000));
  const SteadyTime steady = clock.SteadyNow();
  clock.Advance(90s);
  EXPECT_EQ(clock.SteadyNow() - steady, 90s);
  // Wall time moves with steady time: 1'000'000 + 90'000 ms = 1'090'000.
  EXPECT_EQ(ToUnixMillis(clock.UtcNow()), 1'090'000);
}

TEST(ManualClockTest, SetUtcJumpsWallTimeOnly) {
  ManualClock clock;
  const SteadyTime steady = clock.SteadyNow();
  clock.SetUtc(FromUnixMillis(5));
  EXPECT_EQ(ToUnixMillis(clock.UtcNow()), 5);
  EXPECT_EQ(clock.SteadyNow(), steady);
}

TEST(ManualClockTest, RefusesToGoBack) {
  ManualClock clock;
  EXPECT_THROW(clock.Advance(-1ms), ArgumentOutOfRangeException);
}

TEST(ClockTest, UnixMillisRoundTripIncludingBeforeTheEpoch) {
  // -1500 checks that times before the epoch round-trip, since whole milliseconds lose nothing to
  // truncation.
  for (std::int64_t ms : {std::int64_t{0}, std::int64_t{1704067200123}, std::int64_t{-1500}}) {
    EXPECT_EQ(ToUnixMillis(FromUnixMillis(ms)), ms);
  }
}

TEST(ClockTest, RealClockIsNearTheSystemTime) {
  const auto now = std::chrono::system_clock::now();
  // A loose 5s bound, because the two reads happen at different instants.
  EXPECT_LT(std::chrono::abs(RealClock::Instance().UtcNow() - now), 5s);
}

}  // namespace
}  // namespace kova
