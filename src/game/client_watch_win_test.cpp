/*
 * Checks on Windows that an Option.ini held by another handle with no sharing gives an empty
 * OptionProblem, as an unreadable file does, though the same content is judged illegal before the
 * lock.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/timer_service.h"
#include "game/client_watch.h"
#include "testkit/game/held_files_test_support.h"

namespace kova::game {
namespace {

TEST(ClientWatchWinTest, AnOptionIniLockedAgainstReadingIsNoProblem) {
  updater::TestFolder client;
  client.Touch("system/Option.ini", "[Video]\nGamma=1.2002\n");
  ManualClock clock;
  TimerService timers(clock);
  const ClientWatch watch(client.path(), testing::ManifestOf({{"system/l2.exe", "x"}}), timers);
  EXPECT_EQ(watch.OptionProblem(), "[Video] Gamma=1.2002");
  // No sharing, so OptionProblem's shared open fails.
  const files::File locked =
      files::File::Open(client.path() / "system" / "Option.ini", files::Access::kWrite,
                        files::Disposition::kOpenExisting, files::Share::kNone);
  EXPECT_EQ(watch.OptionProblem(), "");
}

}  // namespace
}  // namespace kova::game
