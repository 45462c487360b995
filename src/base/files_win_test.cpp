#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/files.h"
#include "testkit/platform/files_test_support.h"

namespace kova::files {
namespace {

using test_support::NamesIn;
using test_support::TempFolder;
using test_support::WriteText;

std::optional<IoError> OpenError(const Path& path, Access access, Share share) {
  try {
    File::Open(path, access, Disposition::kOpenExisting, share);
  } catch (const IOException& e) {
    return e.Kind();
  }
  return std::nullopt;
}

TEST(FileWin, ShareModesKeepOtherOpenersOut) {
  TempFolder folder;
  const Path path = folder / "f";
  WriteText(path, "x");
  const struct {
    Share held_share;
    Access other_access;
    Share other_share;
    std::optional<IoError> error;
  } cases[] = {
      {Share::kNone, Access::kRead, Share::kRead | Share::kWrite, IoError::kSharingViolation},
      {Share::kRead, Access::kRead, Share::kRead | Share::kWrite, std::nullopt},
      {Share::kRead, Access::kWrite, Share::kRead | Share::kWrite, IoError::kSharingViolation},
      // The holder writes, so a second opener that shares only reading is refused too.
      {Share::kRead, Access::kRead, Share::kRead, IoError::kSharingViolation},
      {Share::kRead | Share::kWrite, Access::kWrite, Share::kRead | Share::kWrite, std::nullopt},
  };
  for (const auto& c : cases) {
    const File held = File::Open(path, Access::kReadWrite, Disposition::kOpenExisting, c.held_share);
    EXPECT_EQ(OpenError(path, c.other_access, c.other_share), c.error)
        << static_cast<unsigned>(c.held_share) << " " << static_cast<int>(c.other_access);
  }
}

TEST(FileWin, HandlesAreNotInheritable) {
  TempFolder folder;
  const File file = File::Open(folder / "f", Access::kWrite, Disposition::kCreateNew);
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(file.native_handle()), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

TEST(FileWin, WriteTimeInUtcTicks) {
  TempFolder folder;
  const Path path = folder / "f";
  {
    const File file = File::Open(path, Access::kWrite, Disposition::kCreateNew);
    // 2023-11-14T22:13:20.1234567Z as a FILETIME.
    constexpr std::uint64_t kTime = 133'444'736'001'234'567ULL;
    const FILETIME time{static_cast<DWORD>(kTime), static_cast<DWORD>(kTime >> 32)};
    ASSERT_TRUE(SetFileTime(reinterpret_cast<HANDLE>(file.native_handle()), nullptr, nullptr,
                            &time));
  }
  EXPECT_EQ(StatNoFollow(path)->last_write_ticks, 638'355'968'001'234'567LL);
}

// An on-access scanner or an indexer holds a file open with every sharing flag; removing the
// tree it lies in still removes the tree, and nothing is left once the holder lets go.
TEST(FilesWin, RemoveTreeWhileAnotherProgramHoldsAFile) {
  TempFolder folder;
  CreateDirectories(folder / "tree" / "deep");
  WriteText(folder / "tree" / "deep" / "held.dat", "held");
  WriteText(folder / "tree" / "other.dat", "other");
  const HANDLE held = CreateFileW((folder / "tree" / "deep" / "held.dat").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(RemoveTree(folder / "tree"));
  EXPECT_FALSE(StatNoFollow(folder / "tree"));
  CloseHandle(held);
  EXPECT_THAT(NamesIn(folder.path()), ::testing::ElementsAre());
}

// A held entry whose deletion is refused even once it is moved out of the tree (a file mapped
// into memory cannot be deleted) goes back under its own name: the removal fails, and nothing is
// left beside the tree under a name that nobody looks for. Once let go, the tree goes.
TEST(FilesWin, AHeldEntryThatCannotBeDeletedStaysUnderItsOwnName) {
  TempFolder folder;
  CreateDirectories(folder / "tree" / "deep");
  const Path mapped = folder / "tree" / "deep" / "mapped.dll";
  WriteText(mapped, "code");
  WriteText(folder / "tree" / "other.dat", "other");
  const HANDLE held = CreateFileW(mapped.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
  const HANDLE mapping = CreateFileMappingW(held, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr) << GetLastError();
  EXPECT_ANY_THROW(RemoveTree(folder / "tree"));
  EXPECT_THAT(NamesIn(folder.path()), ::testing::ElementsAre("tree"));
  EXPECT_THAT(NamesIn(folder / "tree" / "deep"), ::testing::ElementsAre("mapped.dll"));
  CloseHandle(mapping);
  CloseHandle(held);
  EXPECT_TRUE(RemoveTree(folder / "tree"));
  EXPECT_THAT(NamesIn(folder.path()), ::testing::ElementsAre());
}

TEST(LockFileWin, DeletedWhenReleasedUnlessKept) {
  TempFolder folder;
  for (const LockRelease release : {LockRelease::kDelete, LockRelease::kKeep}) {
    const Path path = folder / "launcher.lock";
    {
      const auto held = LockFile::TryAcquire(path, release);
      ASSERT_TRUE(held.has_value());
      EXPECT_TRUE(Exists(path));
      EXPECT_EQ(OpenError(path, Access::kRead, Share::kRead | Share::kWrite | Share::kDelete),
                IoError::kSharingViolation);
    }
    EXPECT_EQ(Exists(path), release == LockRelease::kKeep);
    EXPECT_TRUE(LockFile::TryAcquire(path, release).has_value());
  }
}

TEST(FilesWin, LongPathsBeyondMaxPath) {
  TempFolder folder;
  Path deep = folder.path();
  for (int i = 0; i < 6; ++i) deep /= std::string(50, static_cast<char>('a' + i));
  ASSERT_GT(deep.wstring().size(), 300u);
  CreateDirectories(deep);
  WriteFileAtomic(deep / "settings.json", "{}");
  EXPECT_EQ(ReadFileCapped(deep / "settings.json", 10), "{}");
  EXPECT_EQ(NamesIn(deep), std::vector<std::string>{"settings.json"});
  EXPECT_TRUE(RemoveTree(folder / std::string(50, 'a')));
  EXPECT_TRUE(NamesIn(folder.path()).empty());
}

}  // namespace
}  // namespace kova::files
