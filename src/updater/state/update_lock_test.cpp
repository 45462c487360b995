/*
 * Checks that a second Take fails at once with the busy message while the first lock is alive.
 */
#include "updater/state/update_lock.h"

#include <gtest/gtest.h>

#include "testkit/updater/test_folder.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

TEST(UpdateLockTest, ASecondRunFailsAtOnceWhileTheFirstHoldsTheLock) {
  TestFolder client;
  {
    UpdateLock first = UpdateLock::Take(client.path());
    try {
      UpdateLock::Take(client.path());
      FAIL() << "the lock is held";
    } catch (const UpdateFailedException& e) {
      EXPECT_EQ(e.TypeName(), "UpdateFailedException");
      EXPECT_EQ(e.Message(), "another launcher is updating this client right now");
    }
  }
  // The first lock was destroyed at the end of the block, which released it, so a fresh Take
  // succeeds.
  EXPECT_NO_THROW(UpdateLock::Take(client.path()));
}

}  // namespace
}  // namespace kova::updater
