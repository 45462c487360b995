// Behaviour across processes and of files that change while they are read (POSIX only).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testkit/updater/test_folder.h"
#include "updater/documents/updater_errors.h"
#include "updater/state/file_util.h"
#include "updater/state/next_stage.h"
#include "updater/state/number_record.h"

namespace kova::updater {
namespace {

using OverCap = NumberRecord::OverCap;

// Runs fn in a child process; true when it returned true.
template <class Fn>
pid_t Spawn(Fn fn) {
  // The child (pid 0) runs fn and leaves through _exit, so it never returns into the test; the
  // parent gets the child's pid.
  const pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = false;
    // An exception from fn counts as failure: ok stays false and the exit status is 1.
    try {
      ok = fn();
    } catch (...) {
    }
    ::_exit(ok ? 0 : 1);
  }
  return pid;
}

// Reaps the child. It is true only when waitpid returns that pid and the child exited normally
// with status 0, so a crash or a signal counts as failure.
bool Succeeded(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(StateFilesPosixTest, TwoProcessesRaisingOneFloorKeepTheHighest) {
  TestFolder dir;
  const auto path = dir.path() / "machine-release-floor";
  constexpr int kValues = 150;
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    children.push_back(Spawn([&, child] {
      for (int i = 0; i < kValues; ++i) {
        // Child 0 raises 0, 1, ..., 149 and child 1 raises 150, 149, ..., 1, so both race on the
        // same file and the highest value, 150, must survive.
        const std::int64_t value = child == 0 ? i : kValues - i;
        NumberRecord::Raise(path, value, "floor", OverCap::kRefuses);
        // After each raise, the floor read back must be at least the value just raised, whatever
        // the other child wrote meanwhile.
        if (NumberRecord::Load(path, "floor", OverCap::kRefuses) < value) return false;
      }
      return true;
    }));
  }
  for (const pid_t pid : children) EXPECT_TRUE(Succeeded(pid));
  EXPECT_EQ(FileUtil::ReadCapped(path, 64, "floor"), std::to_string(kValues) + "\n");
}

TEST(StateFilesPosixTest, ReadCappedRefusesAFileThatGrewWhileItWasRead) {
  // Files of /proc report a length of 0 and then deliver content.
  try {
    FileUtil::ReadCapped("/proc/self/status", 1 << 20, "status");
    FAIL() << "no refusal";
  } catch (const RefusedException& e) {
    EXPECT_EQ(e.Message(), "status: grew while it was read");
  }
}

TEST(StateFilesPosixTest, StageHeldByAnotherProcessIsBusy) {
  TestFolder dir;
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = Spawn([&] {
    auto lock = NextStage(dir.path()).TryLock();
    const char byte = lock ? '1' : '0';
    if (::write(ready[1], &byte, 1) != 1) return false;
    char done;
    return ::read(release[0], &done, 1) == 1 && lock.has_value();
  });
  char byte = 0;
  // Blocks until the child reports; '1' means it took the stage lock, so the next check runs while
  // the lock is held.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, '1');
  EXPECT_FALSE(NextStage(dir.path()).TryLock().has_value());
  // Lets the child return; once it has exited, a new TryLock in this process must succeed.
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  EXPECT_TRUE(Succeeded(holder));
  EXPECT_TRUE(NextStage(dir.path()).TryLock().has_value());
  for (const int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
}  // namespace kova::updater
