/*
 * Checks POSIX-only behaviour of the file layer. A LockFile must keep out another process, and its
 * lock file must stay on disk after release. A lock must end up on whatever inode the path names
 * after a replacing rename. Descriptors must be close-on-exec, and an atomic write must keep the
 * replaced file's permission bits. A FIFO must be refused at open, and write times must come back
 * as UTC ticks. The lock tests use InChild to run the competing acquire in a forked process and
 * read its answer from the exit code.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/files.h"
#include "testkit/platform/files_test_support.h"

namespace kova::files {
namespace {

using test_support::TempFolder;
using test_support::WriteText;

// Runs `child` in a forked process and returns its exit code.
template <typename F>
int InChild(F child) {
  // In the child (pid 0) the callable's result becomes the exit code, and an exception leaves 99.
  // _exit ends the child without unwinding, so the child's copy of objects such as the TempFolder
  // is never destroyed there.
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = child();
    } catch (...) {
    }
    ::_exit(code);
  }
  // The parent waits for that one child only.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which differs from the 0 or 1 the lambdas return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LockFilePosix, ExcludesAnotherProcessAndStaysOnRelease) {
  TempFolder folder;
  const Path path = folder / "launcher.lock";
  // The child returns 1 when it gets the lock and 0 when refused; its own handle goes away when it
  // exits.
  const auto child_acquires = [&] { return LockFile::TryAcquire(path).has_value() ? 1 : 0; };
  {
    const auto held = LockFile::TryAcquire(path);
    ASSERT_TRUE(held.has_value());
    // While `held` lives, a separate process is refused.
    EXPECT_EQ(InChild(child_acquires), 0);
  }
  EXPECT_TRUE(Exists(path));  // never deleted: a deleted lock file lets two holders in
  // After `held` is destroyed, a new process locks the same file.
  EXPECT_EQ(InChild(child_acquires), 1);
}

TEST(LockFilePosix, FollowsAFileReplacedAtThePath) {
  TempFolder folder;
  const Path path = folder / "launcher.lock";
  const auto held = LockFile::TryAcquire(path);
  ASSERT_TRUE(held.has_value());
  WriteText(folder / "fresh", "");
  // A different inode now sits at the path while the first LockFile still holds the old one.
  RenameReplace(folder / "fresh", path);
  // The old holder's lock is on an inode the path no longer names.
  EXPECT_TRUE(LockFile::TryAcquire(path).has_value());
}

TEST(FilePosix, DescriptorsAreCloseOnExec) {
  TempFolder folder;
  const File file = File::Open(folder / "f", Access::kWrite, Disposition::kCreateNew);
  // Here the native handle is the file descriptor, so it is cast to int for fcntl.
  const int flags = ::fcntl(static_cast<int>(file.native_handle()), F_GETFD);
  ASSERT_GE(flags, 0);
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST(WriteFileAtomicPosix, KeepsThePermissionsOfTheReplacedFile) {
  TempFolder folder;
  const Path path = folder / "private";
  WriteText(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  WriteFileAtomic(path, "new");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(FilePosix, RefusesAFifoWithoutBlocking) {
  TempFolder folder;
  const Path fifo = folder / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading would wait for a writer, so the test returns at all only because
  // Open refuses it.
  EXPECT_THROW(File::Open(fifo, Access::kRead, Disposition::kOpenExisting), IOException);
  EXPECT_EQ(StatNoFollow(fifo)->type, EntryType::kOther);
}

TEST(FilePosix, WriteTimeInUtcTicks) {
  TempFolder folder;
  const Path path = folder / "f";
  WriteText(path, "");
  // 2023-11-14T22:13:20.1234567Z
  const struct timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(StatNoFollow(path)->last_write_ticks, 638'355'968'001'234'567LL);
}

}  // namespace
}  // namespace kova::files
