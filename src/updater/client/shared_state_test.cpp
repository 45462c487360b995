/*
 * Exercises SharedState and SharedFolder::WouldShare on a temporary client folder with its own
 * LocalState, collecting the step's notes. The cases walk the first-time decision (recording,
 * collision, not sharing), the filter used when the game is already there, the marker and its
 * state copy restoring each other, and a folder standing at the marker's name.
 */
#include "updater/client/shared_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "testkit/updater/test_folder.h"
#include "updater/documents/updater_errors.h"
#include "updater/state/file_util.h"
#include "updater/state/local_state.h"
#include "updater/state/shared_folder.h"

namespace kova::updater {
namespace {

using Names = std::vector<std::string>;

class SharedStateTest : public ::testing::Test {
 protected:
  std::optional<OrdinalSet> Run() {
    return SharedState(client_, state_, nullptr,
                       [&](const std::string& line) { notes_.push_back(line); });
  }
  std::string Marker() { return files::ReadFileCapped(client_ / ".kova-shared", 1 << 20); }

  TestFolder dir_;
  std::filesystem::path client_ = dir_.MakeFolder("client");
  LocalState state_{dir_.path() / "state" / "clients" / "k", dir_.path() / "state", std::nullopt};
  std::vector<std::string> notes_;
};

TEST_F(SharedStateTest, FirstRunRecordsThePlayersEntries) {
  dir_.Touch("client/Notes.txt");
  dir_.MakeFolder("client/Photos");
  dir_.MakeFolder("client/.kova-update");
  const auto names = Run();
  ASSERT_TRUE(names);
  // Names come back folded to lower case and sorted, and the updater's own .kova-update is not
  // among them.
  EXPECT_EQ(Names(names->begin(), names->end()), (Names{"notes.txt", "photos"}));
  // The marker format: a header line, then one name per line.
  EXPECT_EQ(Marker(), "kova-shared-folder 1\nnotes.txt\nphotos\n");
  EXPECT_EQ(files::ReadFileCapped(state_.SharedPath(), 1 << 20), Marker());
  EXPECT_EQ(notes_, Names{"shared folder: " + client_.string() +
                          " holds the player's own files; they are left exactly as they are (2 "
                          "entries at the top)"});
}

TEST_F(SharedStateTest, FirstRunStopsOnAPlayerFolderNamedLikeAGameFolder) {
  dir_.MakeFolder("client/Maps");
  dir_.Touch("client/notes.txt");
  try {
    Run();
    FAIL() << "no collision";
  } catch (const FolderCollisionException& e) {
    // The collision is reported by its folded name, and neither the marker nor the copy is
    // written.
    EXPECT_EQ(e.Names(), Names{"maps"});
  }
  EXPECT_FALSE(files::Exists(client_ / ".kova-shared"));
  EXPECT_FALSE(files::Exists(state_.SharedPath()));
}

TEST_F(SharedStateTest, NotSharedWithAnInstalledReleaseOrNothingOfThePlayers) {
  // An empty folder is not shared; after that, an installed record keeps even a folder holding a
  // player file unshared.
  EXPECT_EQ(Run(), std::nullopt);
  dir_.Touch("client/notes.txt");
  FileUtil::WriteAtomic(state_.InstalledPath(), "anything");
  EXPECT_EQ(Run(), std::nullopt);
  EXPECT_FALSE(files::Exists(client_ / ".kova-shared"));
}

TEST_F(SharedStateTest, AFolderWithTheGameSharesOnlyEntriesThatAreNotTheGames) {
  dir_.Touch("client/system/L2.exe", "MZ");
  dir_.MakeFolder("client/Maps");
  dir_.MakeFolder("client/SAVE.");
  // With the game's executable present, Maps and SAVE. are both filtered out, so nothing remains
  // to share until Photos appears.
  EXPECT_EQ(SharedFolder::WouldShare(client_, false, nullptr), std::nullopt);
  dir_.MakeFolder("client/Photos");
  EXPECT_EQ(SharedFolder::WouldShare(client_, false, nullptr), Names{"photos"});
  EXPECT_EQ(SharedFolder::WouldShare(client_, true, nullptr), std::nullopt);
  const auto names = Run();
  ASSERT_TRUE(names);
  EXPECT_EQ(Names(names->begin(), names->end()), Names{"photos"});
}

TEST_F(SharedStateTest, MarkerAndCopyRestoreEachOther) {
  dir_.Touch("client/notes.txt");
  ASSERT_TRUE(Run());
  notes_.clear();
  files::RemoveFile(client_ / ".kova-shared");
  // Only the first decision snapshots the folder; later runs merge the existing records, so this
  // file is never recorded.
  dir_.Touch("client/later.txt");  // added after the first run: never recorded
  auto names = Run();
  ASSERT_TRUE(names);
  EXPECT_EQ(Names(names->begin(), names->end()), Names{"notes.txt"});
  EXPECT_EQ(notes_,
            Names{"shared folder: the marker .kova-shared was put back from the launcher's state"});
  EXPECT_EQ(Marker(), "kova-shared-folder 1\nnotes.txt\n");

  files::RemoveFile(state_.SharedPath());
  // A marker naming a game top folder is cleaned and rewritten, and the missing copy is recreated
  // from it.
  FileUtil::WriteAtomic(client_ / ".kova-shared", "kova-shared-folder 1\nnotes.txt\nmaps\n");
  names = Run();
  EXPECT_EQ(Names(names->begin(), names->end()), Names{"notes.txt"});
  EXPECT_EQ(Marker(), "kova-shared-folder 1\nnotes.txt\n");
  EXPECT_EQ(files::ReadFileCapped(state_.SharedPath(), 1 << 20), Marker());
}

TEST_F(SharedStateTest, AFolderNamedLikeTheMarkerIsNeverReplaced) {
  dir_.MakeFolder("client/.kova-shared");
  const auto names = Run();
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
  EXPECT_EQ(files::StatNoFollow(client_ / ".kova-shared")->type, files::EntryType::kDirectory);
  // The folder is left in place, and the copy holds only the header, since no names were recorded.
  EXPECT_EQ(files::ReadFileCapped(state_.SharedPath(), 1 << 20), "kova-shared-folder 1\n");
}

}  // namespace
}  // namespace kova::updater
