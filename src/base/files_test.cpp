/*
 * Cross-platform tests of the file layer, run against the real file system in a fresh TempFolder
 * per test or per case. They cover opening and I/O on File, stat, capped reads, atomic writes, the
 * rename variants, and creating, listing and removing folders. They also cover links and the
 * parsing of reparse buffers, removal leftovers, lock files, the change hook and volume queries.
 * KindThrown turns a thrown IOException into its IoError kind, so table-driven cases compare the
 * expected failure and the actual one with a single EXPECT_EQ. ReparseData builds reparse buffers
 * in memory, so the parser is tested without any link on disk.
 */
#include "base/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/errors.h"
#include "base/files_internal.h"
#include "testkit/platform/files_test_support.h"

namespace kova::files {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using test_support::LinkKind;
using test_support::NamesIn;
using test_support::TempFolder;
using test_support::TreeOf;
using test_support::WriteText;

// The kind of the IOException that `action` throws; none when it throws nothing.
std::optional<IoError> KindThrown(const std::function<void()>& action) {
  // Only IOException is caught; any other exception escapes into the test and fails it, and
  // nullopt means the action ran to its end.
  try {
    action();
  } catch (const IOException& e) {
    return e.Kind();
  }
  return std::nullopt;
}

// The cap is 1 << 20 = 1'048'576 bytes, far above anything these tests write.
std::string ReadAll(const Path& path) { return ReadFileCapped(path, 1 << 20); }

TEST(FileOpen, DispositionsOnMissingAndExistingFiles) {
  struct Case {
    const char* name;
    bool exists;
    Access access;
    Disposition disposition;
    std::optional<IoError> error;
    // nullptr skips the content check, as where opening a missing file fails and no file exists.
    const char* content_after;  // after writing "new"
  };
  const Case cases[] = {
      {"open existing, missing", false, Access::kRead, Disposition::kOpenExisting,
       IoError::kNotFound, nullptr},
      {"create new, present", true, Access::kWrite, Disposition::kCreateNew,
       IoError::kAlreadyExists, "old"},
      {"create new, missing", false, Access::kWrite, Disposition::kCreateNew, std::nullopt, "new"},
      {"create always truncates", true, Access::kWrite, Disposition::kCreateAlways, std::nullopt,
       "new"},
      {"open always keeps content", true, Access::kReadWrite, Disposition::kOpenAlways,
       std::nullopt, "new"},
      {"append adds at the end", true, Access::kAppend, Disposition::kOpenAlways, std::nullopt,
       "oldnew"},
      {"append creates", false, Access::kAppend, Disposition::kOpenAlways, std::nullopt, "new"},
      {"append to a truncated file", true, Access::kAppend, Disposition::kCreateAlways,
       std::nullopt, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const Path path = folder / "f.txt";
    // Each case starts in its own folder; "old" is there only when the case says the file exists.
    if (c.exists) WriteText(path, "old");
    const auto error = KindThrown([&] {
      File file = File::Open(path, c.access, c.disposition);
      // Read cases write nothing and are judged by their error alone.
      if (c.access != Access::kRead) {
        // Had the write followed the position, "old" would be overwritten to "new"; "oldnew" shows
        // append writes at the end whatever the position.
        if (c.access == Access::kAppend) file.Seek(0);  // appends all the same
        // Two writes check that the second continues where the first stopped.
        file.WriteAll(std::string_view("ne"));
        file.WriteAll(std::string_view("w"));
        file.Flush();
      }
    });
    EXPECT_EQ(error, c.error);
    // For example, "create new, present" throws kAlreadyExists and must leave "old" untouched.
    if (c.content_after) {
      EXPECT_EQ(ReadAll(path), c.content_after);
    }
  }
}

TEST(FileOpen, FailureMessageNamesTheCallAndPath) {
  TempFolder folder;
  const Path path = folder / "missing.txt";
  try {
    File::Open(path, Access::kRead, Disposition::kOpenExisting);
    FAIL() << "opened a missing file";
  } catch (const FileNotFoundException& e) {
    // The exact message is pinned: "open ", the path as PathText renders it, then the reason.
    EXPECT_EQ(e.Message(), "open " + internal::PathText(path) + ": the file does not exist");
  }
}

TEST(FileOpen, RefusesAFolder) {
  TempFolder folder;
  EXPECT_EQ(KindThrown([&] {
              File::Open(folder.path(), Access::kRead, Disposition::kOpenExisting);
            }),
            IoError::kIsADirectory);
}

TEST(FileOpen, RefusesALinkAtTheLastComponent) {
  TempFolder folder;
  const Path target = folder / "target.txt";
  WriteText(target, "secret");
  KOVA_MAKE_LINK_OR_SKIP(target, folder / "link.txt", LinkKind::kFile);
  // Each disposition here would open or truncate an existing entry, and each must refuse the link
  // with kIsLink.
  for (const Disposition disposition :
       {Disposition::kOpenExisting, Disposition::kOpenAlways, Disposition::kCreateAlways}) {
    EXPECT_EQ(KindThrown([&] { File::Open(folder / "link.txt", Access::kReadWrite, disposition); }),
              IoError::kIsLink);
  }
  // The target still reads "secret", so kCreateAlways did not truncate through the link.
  EXPECT_EQ(ReadAll(target), "secret");
}

TEST(File, ReadWriteSeekTruncateAndInfo) {
  TempFolder folder;
  const Path path = folder / "data.bin";
  File file = File::Open(path, Access::kReadWrite, Disposition::kCreateNew, Share::kNone);
  file.WriteAll(std::string_view("0123456789"));
  file.Flush();
  EXPECT_EQ(file.Size(), 10u);

  std::array<std::byte, 4> four{};
  // ReadAt fills the whole buffer from offset 3: bytes 3 to 6 are "3456".
  file.ReadAt(3, four);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(four.data()), 4), "3456");
  // From offset 8 only "89" remains, two bytes short of four, so ReadAt throws instead of filling
  // part of the buffer.
  EXPECT_THROW(file.ReadAt(8, four), EndOfStreamException);

  file.Seek(8);
  // Read returns what it got: 2 bytes after Seek(8), fewer than the buffer holds, and no throw.
  EXPECT_EQ(file.Read(four), 2u);
  // Truncating to 5 leaves "01234".
  file.Truncate(5);
  EXPECT_EQ(file.Size(), 5u);

  const EntryInfo info = file.Info();
  EXPECT_EQ(info.type, EntryType::kFile);
  const auto stat = StatNoFollow(path);
  ASSERT_TRUE(stat.has_value());
  // The open handle and a stat of its path report the same file id and volume.
  EXPECT_EQ(stat->file_id, info.file_id);
  EXPECT_EQ(stat->volume, info.volume);
  // The write time is in UTC ticks: within a minute of now.
  const std::int64_t now_ticks =
      kTicksAtUnixEpoch + std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                                  .count() /
                              100;
  // Sixty seconds is 60 × 10'000'000 = 600'000'000 ticks, allowed in either direction.
  EXPECT_LT(std::llabs(now_ticks - info.last_write_ticks), 60LL * 10'000'000);
}

TEST(StatNoFollow, MissingIsNone) {
  TempFolder folder;
  EXPECT_FALSE(StatNoFollow(folder / "missing").has_value());
  // A path under a missing folder is also none, not an error.
  EXPECT_FALSE(StatNoFollow(folder / "missing" / "deeper").has_value());
  EXPECT_FALSE(Exists(folder / "missing"));
  EXPECT_EQ(StatNoFollow(folder.path())->type, EntryType::kDirectory);
}

TEST(ReadFileCapped, EnforcesTheCap) {
  struct Case {
    std::size_t size;
    std::uint64_t cap;
    bool refused;
  };
  // The cases straddle the cap: exactly at the cap is read, one byte over is refused with
  // kTooLarge, and an empty file passes a cap of 0.
  const Case cases[] = {{0, 0, false}, {10, 10, false}, {11, 10, true}, {200'000, 199'999, true},
                        {200'000, 200'000, false}};
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes, cap " << c.cap);
    const Path path = folder / "f";
    WriteText(path, std::string(c.size, 'x'));
    // The size is checked only when the read succeeds; a refusal throws past it.
    const auto error = KindThrown([&] { EXPECT_EQ(ReadFileCapped(path, c.cap).size(), c.size); });
    EXPECT_EQ(error, c.refused ? std::optional(IoError::kTooLarge) : std::nullopt);
  }
}

TEST(WriteFileAtomic, ReplacesContentAndLeavesNoTemporaryFile) {
  TempFolder folder;
  const Path path = folder / "settings.json";
  WriteFileAtomic(path, "first");
  EXPECT_EQ(ReadAll(path), "first");
  WriteFileAtomic(path, "second, longer");
  EXPECT_EQ(ReadAll(path), "second, longer");
  WriteFileAtomic(path, "");
  EXPECT_EQ(ReadAll(path), "");
  // After three writes, including an empty one, only the target is left, so no temporary file
  // stays behind.
  EXPECT_THAT(NamesIn(folder.path()), ElementsAre("settings.json"));
}

TEST(WriteFileAtomic, FailureLeavesOldContentAndNoTemporaryFile) {
  TempFolder folder;
  const Path path = folder / "target";
  // The target is a non-empty folder, so the final rename over it fails after the temporary was
  // written.
  CreateDirectory(path);
  WriteText(path / "inside", "x");
  // Renaming a file over a non-empty folder fails on every platform.
  EXPECT_THROW(WriteFileAtomic(path, "new"), Exception);
  // The failed write has removed its temporary as well.
  EXPECT_THAT(NamesIn(folder.path()), ElementsAre("target"));
}

TEST(WriteFileAtomic, WriterThatFailsHalfWayLeavesOldContentAndNoTemporaryFile) {
  TempFolder folder;
  const Path path = folder / "entry";
  // In the callback form, the writer gets an open File, and both writes go into the one temporary
  // that then replaces the target.
  WriteFileAtomic(path, [](File& file) {
    file.WriteAll("one, ");
    file.WriteAll("two");
  });
  EXPECT_EQ(ReadAll(path), "one, two");
  EXPECT_THROW(WriteFileAtomic(path,
                               [](File& file) {
                                 file.WriteAll("half");
                                 // The writer fails after a partial write; its exception comes out
                                 // as is and the target keeps "one, two".
                                 throw IOException("disk gone");
                               }),
               IOException);
  EXPECT_EQ(ReadAll(path), "one, two");
  EXPECT_THAT(NamesIn(folder.path()), ElementsAre("entry"));
}

TEST(RenameNoReplace, NeverReplaces) {
  TempFolder folder;
  WriteText(folder / "a", "A");
  WriteText(folder / "b", "B");
  // "b" exists, so the rename answers false instead of throwing, and neither file changes.
  EXPECT_FALSE(RenameNoReplace(folder / "a", folder / "b"));
  EXPECT_EQ(ReadAll(folder / "a"), "A");
  EXPECT_EQ(ReadAll(folder / "b"), "B");

  EXPECT_TRUE(RenameNoReplace(folder / "a", folder / "c"));
  EXPECT_THAT(NamesIn(folder.path()), ElementsAre("b", "c"));
  EXPECT_EQ(ReadAll(folder / "c"), "A");

  // A missing source is an error, unlike an existing destination, which only answers false.
  EXPECT_EQ(KindThrown([&] { RenameNoReplace(folder / "missing", folder / "d"); }),
            IoError::kNotFound);
}

TEST(RenameReplace, ReplacesAnExistingFile) {
  TempFolder folder;
  WriteText(folder / "a", "A");
  WriteText(folder / "b", "B");
  RenameReplace(folder / "a", folder / "b");
  EXPECT_THAT(NamesIn(folder.path()), ElementsAre("b"));
  // "b" now holds what was in "a".
  EXPECT_EQ(ReadAll(folder / "b"), "A");
}

TEST(RenameReplaceIfLonger, RenamesOnlyAFileLongerThanTheSize) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
    bool renamed;
  };
  // With a size of 4, a missing file and a 4-byte file stay put; only 5 bytes, strictly more than
  // 4, are renamed.
  const Case cases[] = {
      {"nothing there", std::nullopt, false},
      {"as long as the size", "abcd", false},
      {"longer", "abcde", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    if (c.content) WriteText(folder / "log", *c.content);
    WriteText(folder / "log.old", "older");
    // "abcde" is 5 bytes, over 4, so it replaces "log.old" and answers true.
    EXPECT_EQ(RenameReplaceIfLonger(folder / "log", folder / "log.old", 4), c.renamed);
    if (c.renamed) {
      EXPECT_THAT(NamesIn(folder.path()), ElementsAre("log.old"));
      EXPECT_EQ(ReadAll(folder / "log.old"), *c.content);
    } else {
      EXPECT_EQ(ReadAll(folder / "log.old"), "older");
      // Unrenamed, "log" stays where it was: present only when the case wrote it.
      EXPECT_EQ(Exists(folder / "log"), c.content.has_value());
    }
  }
}

// While one holds the file, another holder and a rename that holds it are refused; readers are
// not. Once it is closed, the rename goes ahead and the next holder opens a new file.
TEST(FileOpenHeld, KeepsOtherHoldersAndRenamesOutUntilClosed) {
  TempFolder folder;
  const Path path = folder / "log";
  File held = File::OpenHeld(path, Access::kAppend, Disposition::kOpenAlways);
  held.WriteAll(std::string_view("line"));
  // A second holder is refused for sharing while the first is open.
  EXPECT_EQ(KindThrown([&] { File::OpenHeld(path, Access::kAppend, Disposition::kOpenAlways); }),
            IoError::kSharingViolation);
  // A size of 0 lets the 4-byte file qualify, so this refusal comes from the hold and not from the
  // size.
  EXPECT_EQ(KindThrown([&] { RenameReplaceIfLonger(path, folder / "log.old", 0); }),
            IoError::kSharingViolation);
  // A reader that shares reading and writing still gets in and sees the bytes written so far.
  EXPECT_EQ(ReadFileCapped(path, 100, Share::kRead | Share::kWrite), "line");

  held.Close();
  EXPECT_TRUE(RenameReplaceIfLonger(path, folder / "log.old", 0));
  File next = File::OpenHeld(path, Access::kAppend, Disposition::kOpenAlways);
  // "log.old" took the old file, and the next holder created a new, empty "log".
  EXPECT_EQ(next.Size(), 0u);
  EXPECT_EQ(ReadFileCapped(folder / "log.old", 100), "line");
}

TEST(Folders, CreateListAndRemove) {
  TempFolder folder;
  const Path deep = folder / "a" / "b" / "c";
  CreateDirectories(deep);
  // Creating an existing chain again is not an error.
  CreateDirectories(deep);  // already there: nothing to do
  // CreateDirectory answers false for an existing folder instead of throwing.
  EXPECT_FALSE(CreateDirectory(deep));
  WriteText(deep / "f.txt", "12345");
  WriteText(folder / "a" / "g.txt", "");

  // The test relies on entries coming back in name order: "b" before "g.txt".
  const std::vector<DirEntry> entries = ListDirectory(folder / "a");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "b");
  EXPECT_EQ(entries[0].info.type, EntryType::kDirectory);
  EXPECT_EQ(entries[1].name, "g.txt");
  EXPECT_EQ(entries[1].info.type, EntryType::kFile);
  // Listed entries carry their size: f.txt's 5 bytes.
  EXPECT_EQ(ListDirectory(deep)[0].info.size, 5u);

  // A file in the chain of folders gives kNotADirectory.
  EXPECT_EQ(KindThrown([&] { CreateDirectories(deep / "f.txt"); }), IoError::kNotADirectory);
  EXPECT_EQ(KindThrown([&] { ListDirectory(folder / "missing"); }), IoError::kNotFound);

  EXPECT_TRUE(RemoveTree(folder / "a"));
  // RemoveTree answers true when it removed something and false when nothing was there.
  EXPECT_FALSE(RemoveTree(folder / "a"));
  EXPECT_THAT(NamesIn(folder.path()), ElementsAre());

  WriteText(folder / "single", "x");
  // RemoveTree also takes a single file.
  EXPECT_TRUE(RemoveTree(folder / "single"));
  EXPECT_TRUE(ListDirectory(folder.path()).empty());
  // RemoveFile on a name that is already gone answers false.
  EXPECT_FALSE(RemoveFile(folder / "single"));
}

TEST(Folders, RemoveEmptyFolderAnswersFalseUnlessEmpty) {
  TempFolder folder;
  CreateDirectories(folder / "full" / "inner");
  WriteText(folder / "file", "x");
  // "full" still holds "inner", so it answers false; a file and a missing path also answer false
  // rather than throwing.
  EXPECT_FALSE(RemoveEmptyFolder(folder / "full"));
  EXPECT_FALSE(RemoveEmptyFolder(folder / "file"));
  EXPECT_FALSE(RemoveEmptyFolder(folder / "missing"));
  EXPECT_TRUE(RemoveEmptyFolder(folder / "full" / "inner"));
  // With "inner" gone, "full" is empty and can be removed.
  EXPECT_TRUE(RemoveEmptyFolder(folder / "full"));
  EXPECT_THAT(NamesIn(folder.path()), ElementsAre("file"));
}

TEST(Folders, RemoveTreeRemovesReadOnlyFiles) {
  TempFolder folder;
  CreateDirectories(folder / "tree" / "deep");
  WriteText(folder / "tree" / "deep" / "game.dat", "old");
  WriteText(folder / "tree" / "top.dat", "old");
  WriteText(folder / "single.dat", "old");
  for (const char* name : {"tree/deep/game.dat", "tree/top.dat", "single.dat"}) {
    // The read-only files sit at every depth of the tree and at the top of a removal.
    test_support::MakeReadOnly(folder / name);
  }
  EXPECT_TRUE(RemoveTree(folder / "tree"));
  EXPECT_TRUE(RemoveTree(folder / "single.dat"));
  EXPECT_THAT(NamesIn(folder.path()), ElementsAre());
}

TEST(Links, ReadLinkAndFolderLinkSeeTheLinkItself) {
  TempFolder folder;
  CreateDirectories(folder / "target");
  WriteText(folder / "file", "x");
  // A real folder and a missing path are not links: ReadLink gives none for both instead of
  // throwing.
  EXPECT_EQ(ReadLink(folder / "target"), std::nullopt);
  EXPECT_EQ(ReadLink(folder / "missing"), std::nullopt);
  EXPECT_FALSE(IsFolderLink(folder / "target"));
  EXPECT_FALSE(IsFolderLink(folder / "file"));
  KOVA_MAKE_LINK_OR_SKIP(folder / "target", folder / "folder-link", LinkKind::kDirectory);
  // "chain" points at "folder-link", so it is a link to a link.
  KOVA_MAKE_LINK_OR_SKIP(folder / "folder-link", folder / "chain", LinkKind::kDirectory);
  KOVA_MAKE_LINK_OR_SKIP(folder / "file", folder / "file-link", LinkKind::kFile);
  // "dangling" points at a name that does not exist.
  KOVA_MAKE_LINK_OR_SKIP(folder / "gone", folder / "dangling", LinkKind::kFile);
  EXPECT_EQ(ReadLink(folder / "folder-link"), folder / "target");
  // ReadLink reads one step only: "chain" gives "folder-link", not "target".
  EXPECT_EQ(ReadLink(folder / "chain"), folder / "folder-link");
  EXPECT_TRUE(IsFolderLink(folder / "folder-link"));
  // IsFolderLink follows the whole chain, which ends at a folder.
  EXPECT_TRUE(IsFolderLink(folder / "chain"));
  EXPECT_FALSE(IsFolderLink(folder / "file-link"));
  // A dangling link has no target that could be a folder.
  EXPECT_FALSE(IsFolderLink(folder / "dangling"));
}

// The bytes of a reparse buffer: tag, then the fields, then the names.
std::vector<std::byte> ReparseData(std::uint32_t tag, std::u16string_view substitute,
                                   std::u16string_view print, std::uint32_t flags) {
  // Only the tag listed as symbolic link in the next test gets a 4-byte flags field after the name
  // lengths.
  const bool symbolic = tag == 0xA000000C;
  std::vector<std::byte> data;
  // `put` appends the low `size` bytes of `value`, least significant first.
  const auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) data.push_back(static_cast<std::byte>(value >> (8 * i)));
  };
  put(tag, 4);
  put(0, 2);  // data length, filled in below
  put(0, 2);
  // The substitute name starts at offset 0; the print name starts right after it, at the
  // substitute's byte length.
  put(0, 2);
  put(static_cast<std::uint32_t>(substitute.size() * 2), 2);
  put(static_cast<std::uint32_t>(substitute.size() * 2), 2);
  put(static_cast<std::uint32_t>(print.size() * 2), 2);
  if (symbolic) put(flags, 4);
  // Names are UTF-16 code units, two bytes each, substitute first and then print, matching the
  // offsets above.
  for (const char16_t unit : substitute) put(unit, 2);
  for (const char16_t unit : print) put(unit, 2);
  // The length counts everything after the 8-byte header. For example, a symbolic link with
  // "..\client" (9 units) and "shown" (5 units) has 8 + 12 + 18 + 10 = 48 bytes, so the length is
  // 40.
  const std::size_t length = data.size() - 8;
  // The length is stored low byte first, like every other field.
  data[4] = static_cast<std::byte>(length);
  data[5] = static_cast<std::byte>(length >> 8);
  return data;
}

TEST(Links, OnlyNameSurrogatesAreLinks) {
  const struct {
    std::uint32_t tag;
    bool link;
  } cases[] = {
      {0xA000000C, true},   // symbolic link
      {0xA0000003, true},   // junction
      {0x80000017, false},  // compressed by the system (WOF)
      {0x80000013, false},  // deduplicated
      {0x9000001A, false},  // cloud file
      {0x8000001B, false},  // app execution alias
  };
  for (const auto& c : cases) {
    // The tag alone decides, and a failure prints it in hex.
    EXPECT_EQ(internal::IsNameSurrogate(c.tag), c.link) << std::hex << c.tag;
  }
}

TEST(Links, ReparseTargetOfLinksAndJunctions) {
  constexpr std::uint32_t kSymbolic = 0xA000000C;
  constexpr std::uint32_t kJunction = 0xA0000003;
  const struct {
    std::uint32_t tag;
    std::u16string substitute;
    std::uint32_t flags;
    std::optional<std::u16string> target;
  } cases[] = {
      {kJunction, u"\\?\?\\D:\\Games\\Client", 0, u"D:\\Games\\Client"},
      {kSymbolic, u"\\?\?\\C:\\Игры", 0, u"C:\\Игры"},
      {kSymbolic, u"..\\client", 1, u"..\\client"},
      {kSymbolic, u"\\?\?\\UNC\\server\\share\\x", 0, u"\\\\server\\share\\x"},
      {kJunction, u"\\?\?\\Volume{1234}\\x", 0, u"\\\\?\\Volume{1234}\\x"},
      // Compressed, deduplicated or cloud files are not links and name no target.
      {0x80000017, u"\\?\?\\C:\\x", 0, std::nullopt},
      {kSymbolic, u"", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    // Every buffer uses "shown" as the print name, so a correct result must come from the
    // substitute name.
    const auto data = ReparseData(c.tag, c.substitute, u"shown", c.flags);
    EXPECT_EQ(internal::ReparseTarget(data), c.target) << std::hex << c.tag;
    // A buffer cut short never reads past its end.
    EXPECT_EQ(internal::ReparseTarget(std::span(data).first(data.size() - 12)), std::nullopt);
  }
}

TEST(Links, ListedAsLinksAndNeverFollowed) {
  TempFolder folder;
  CreateDirectories(folder / "outside" / "sub");
  WriteText(folder / "outside" / "keep.txt", "keep");
  WriteText(folder / "outside" / "sub" / "deep.txt", "deep");
  CreateDirectories(folder / "tree" / "nested");
  WriteText(folder / "tree" / "own.txt", "own");
  KOVA_MAKE_LINK_OR_SKIP(folder / "outside", folder / "tree" / "nested" / "dir-link",
                         LinkKind::kDirectory);
  KOVA_MAKE_LINK_OR_SKIP(folder / "outside" / "keep.txt", folder / "tree" / "file-link",
                         LinkKind::kFile);

  const std::vector<DirEntry> entries = ListDirectory(folder / "tree" / "nested");
  ASSERT_EQ(entries.size(), 1u);
  // The listing reports the link as kLink, not as the folder it points to.
  EXPECT_EQ(entries[0].info.type, EntryType::kLink);
  EXPECT_EQ(StatNoFollow(folder / "tree" / "file-link")->type, EntryType::kLink);
  // Listing through a link and creating a folder at a link are both refused with kIsLink.
  EXPECT_EQ(KindThrown([&] { ListDirectory(folder / "tree" / "nested" / "dir-link"); }),
            IoError::kIsLink);
  EXPECT_EQ(KindThrown([&] { CreateDirectory(folder / "tree" / "nested" / "dir-link"); }),
            IoError::kIsLink);

  // The links inside the tree go as links, and nothing under "outside" is touched.
  EXPECT_TRUE(RemoveTree(folder / "tree"));
  EXPECT_THAT(NamesIn(folder.path()), ElementsAre("outside"));
  EXPECT_THAT(NamesIn(folder / "outside"), UnorderedElementsAre("keep.txt", "sub"));
  EXPECT_EQ(ReadAll(folder / "outside" / "sub" / "deep.txt"), "deep");
}

TEST(Links, RemoveTreeOnALinkRemovesOnlyTheLink) {
  TempFolder folder;
  CreateDirectories(folder / "outside");
  WriteText(folder / "outside" / "keep.txt", "keep");
  KOVA_MAKE_LINK_OR_SKIP(folder / "outside", folder / "link", LinkKind::kDirectory);
  // Removing the link answers true and leaves its target and its contents in place.
  EXPECT_TRUE(RemoveTree(folder / "link"));
  EXPECT_THAT(NamesIn(folder.path()), ElementsAre("outside"));
  EXPECT_EQ(ReadAll(folder / "outside" / "keep.txt"), "keep");
}

// What RemoveTree moves out to delete is known by its name alone, and a later run removes such
// leftovers (files and folders) and nothing else.
TEST(Folders, RemovalLeftoversAreKnownByNameAndRemoved) {
  // A leftover is the prefix in any letter case followed by exactly 16 hex digits. Fifteen or
  // seventeen digits, a non-hex digit, a missing leading dot, or another dotted name do not count.
  for (const auto& [name, leftover] : std::vector<std::pair<std::string, bool>>{
           {".kova-deleted-00000000000004d2", true},
           {".KOVA-Deleted-0123456789ABCDEF", true},
           {".kova-deleted-0123456789abcde", false},
           {".kova-deleted-0123456789abcdef0", false},
           {".kova-deleted-0123456789abcdeg", false},
           {"kova-deleted-0123456789abcdef", false},
           {".kova-update", false}}) {
    EXPECT_EQ(IsRemovalLeftover(name), leftover) << name;
  }
  TempFolder folder;
  CreateDirectories(folder / ".kova-deleted-0000000000000001" / "deep");
  WriteText(folder / ".kova-deleted-0000000000000001" / "deep" / "a.dat", "a");
  WriteText(folder / ".kova-deleted-0000000000000002", "b");
  WriteText(folder / ".kova-deleted-2", "kept");
  WriteText(folder / "kept.dat", "kept");
  // The two full-form names go, a folder with contents included, while ".kova-deleted-2" is too
  // short and stays.
  EXPECT_EQ(RemoveLeftovers(folder.path()), 2u);
  EXPECT_THAT(NamesIn(folder.path()), UnorderedElementsAre(".kova-deleted-2", "kept.dat"));
  // A missing folder gives 0 rather than an error.
  EXPECT_EQ(RemoveLeftovers(folder / "missing"), 0u);
}

TEST(LockFile, HeldByOneObjectAtATime) {
  TempFolder folder;
  const Path path = folder / "launcher.lock";
  {
    std::optional<LockFile> first = LockFile::TryAcquire(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(LockFile::TryAcquire(path).has_value());
    // The lock moves with the object.
    LockFile moved = std::move(*first);
    first.reset();
    // Resetting the moved-from optional does not release the lock, because `moved` still holds it.
    EXPECT_FALSE(LockFile::TryAcquire(path).has_value());
  }
  // Leaving the scope destroys `moved`, and that frees the lock.
  EXPECT_TRUE(LockFile::TryAcquire(path).has_value());
}

// A type of its own, so EXPECT_THROW can tell the hook's refusal from any file error.
struct StoppedBeforeAChange {};
std::atomic<int> changes_seen{0};
void CountChange() { ++changes_seen; }
void RefuseChange() { throw StoppedBeforeAChange{}; }

// Sets a change hook for as long as it lives.
class HookSet {
 public:
  // The hook is set on construction and cleared with nullptr on destruction, so a throwing action
  // still leaves no hook behind.
  explicit HookSet(ChangeHook hook) { SetChangeHook(hook); }
  ~HookSet() { SetChangeHook(nullptr); }
  // Copying is deleted, so only one object clears the hook.
  HookSet(const HookSet&) = delete;
  HookSet& operator=(const HookSet&) = delete;
};

// Each step of the seam that changes what is stored calls the change hook before it changes
// anything, on every platform: a counting hook sees it, and a hook that throws leaves the folder
// exactly as it was. Reading, listing, flushing and taking a lock do not call it.
TEST(ChangeHook, CalledBeforeEveryChangeAndByNothingElse) {
#ifdef _WIN32
  // On Windows, clearing a read-only attribute is a change and must call the hook.
  constexpr bool kAttributesStopChanges = true;
#else
  constexpr bool kAttributesStopChanges = false;  // nothing to clear: POSIX has no such attribute
#endif
  // Every open here shares reading only.
  const auto open = [](const Path& path, Access access, Disposition disposition) {
    return File::Open(path, access, disposition, Share::kRead);
  };
  struct Case {
    const char* name;
    bool changes;
    std::function<void(const Path&)> action;
  };
  const Case cases[] = {
      {"create a new file", true,
       [&](const Path& f) { open(f / "new.dat", Access::kWrite, Disposition::kCreateNew); }},
      {"open always a missing file", true,
       [&](const Path& f) { open(f / "new.dat", Access::kReadWrite, Disposition::kOpenAlways); }},
      {"create always over a file", true,
       [&](const Path& f) { open(f / "a.dat", Access::kWrite, Disposition::kCreateAlways); }},
      {"write bytes", true,
       [&](const Path& f) {
         // The temporary File closes at the end of the statement.
         open(f / "a.dat", Access::kWrite, Disposition::kOpenExisting).WriteAll("new");
       }},
      {"append bytes", true,
       [&](const Path& f) {
         open(f / "a.dat", Access::kAppend, Disposition::kOpenExisting).WriteAll("new");
       }},
      {"truncate", true,
       [&](const Path& f) {
         open(f / "a.dat", Access::kWrite, Disposition::kOpenExisting).Truncate(0);
       }},
      {"atomic write", true, [](const Path& f) { WriteFileAtomic(f / "a.dat", "new"); }},
      {"rename without replacing", true,
       [](const Path& f) { RenameNoReplace(f / "a.dat", f / "b.dat"); }},
      {"rename replacing", true,
       [](const Path& f) { RenameReplace(f / "a.dat", f / "d" / "x.dat"); }},
      {"rename when longer", true,
       [](const Path& f) { RenameReplaceIfLonger(f / "a.dat", f / "b.dat", 0); }},
      {"create a folder", true, [](const Path& f) { CreateDirectory(f / "new"); }},
      {"create folders", true, [](const Path& f) { CreateDirectories(f / "new" / "deeper"); }},
      {"remove a file", true, [](const Path& f) { RemoveFile(f / "a.dat"); }},
      {"remove an empty folder", true, [](const Path& f) { RemoveEmptyFolder(f / "empty"); }},
      {"remove a tree", true, [](const Path& f) { RemoveTree(f / "d"); }},
      {"remove removal leftovers", true, [](const Path& f) { RemoveLeftovers(f); }},
      {"clear a read-only file's attributes", kAttributesStopChanges,
       [](const Path& f) { ClearAttributes(f / "read-only.dat"); }},
      {"read, list and look", false,
       [&](const Path& f) {
         ReadAll(f / "a.dat");
         ListDirectory(f / "d");
         StatNoFollow(f / "a.dat");
         StatFollow(f / "d");
         std::byte buffer[4];
         open(f / "a.dat", Access::kRead, Disposition::kOpenExisting).Read(buffer);
       }},
      {"open for writing and write nothing", false,
       [&](const Path& f) {
         File file = open(f / "a.dat", Access::kReadWrite, Disposition::kOpenExisting);
         file.WriteAll("");
         file.Flush();
       }},
      {"flush a folder", false, [](const Path& f) { FlushDirectory(f / "d"); }},
      {"take a lock", false, [](const Path& f) { LockFile::TryAcquire(f / "a.lock"); }},
  };
  // Each action gets something real to act on: a file, a read-only file, a nested tree, an empty
  // folder and one removal leftover.
  const auto prepare = [](const Path& f) {
    WriteText(f / "a.dat", "old");
    WriteText(f / "read-only.dat", "kept");
    test_support::MakeReadOnly(f / "read-only.dat");
    CreateDirectories(f / "d" / "e");
    WriteText(f / "d" / "x.dat", "x");
    WriteText(f / "d" / "e" / "y.dat", "y");
    CreateDirectory(f / "empty");
    WriteText(f / ".kova-deleted-0123456789abcdef", "going");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      TempFolder folder;
      prepare(folder.path());
      // The counter is reset for each case.
      changes_seen = 0;
      {
        HookSet hook(&CountChange);
        c.action(folder.path());
      }
      // Only whether the hook ran is checked, not how often; the count is shown on failure.
      EXPECT_EQ(changes_seen > 0, c.changes) << changes_seen << " calls";
    }
    // Actions that change nothing never call the hook, so there is nothing to refuse.
    if (!c.changes) continue;
    // A fresh folder is needed because the first run changed the previous one.
    TempFolder folder;
    prepare(folder.path());
    const auto before = TreeOf(folder.path());
    {
      HookSet hook(&RefuseChange);
      // The throwing hook stops the action at its first change point.
      EXPECT_THROW(c.action(folder.path()), StoppedBeforeAChange);
    }
    // An identical tree shows the hook ran before anything was changed.
    EXPECT_EQ(TreeOf(folder.path()), before);
  }
}

TEST(Volumes, FreeSpaceAndLocalVolume) {
  TempFolder folder;
  EXPECT_GT(FreeBytes(folder.path()), 0u);
  // A folder not created yet is judged by the volume it would be created on.
  EXPECT_GT(FreeBytes(folder / "not" / "yet"), 0u);
  WriteText(folder / "file", "x");
  // A file path is judged by the volume it lies on.
  EXPECT_GT(FreeBytes(folder / "file"), 0u);
  // The temporary folder is expected on a local volume.
  EXPECT_FALSE(IsOnNetworkVolume(folder.path()));
}

}  // namespace
}  // namespace kova::files
