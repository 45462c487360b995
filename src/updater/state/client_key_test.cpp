/*
 * Checks that ClientKey gives one 64-character key, the SHA-256 hex of the upper-cased path, for
 * each spelling of one folder: other letter case, trailing separators and, where links can be
 * made, a folder link.
 */
#include "updater/state/client_key.h"

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "testkit/updater/test_folder.h"

namespace kova::updater {
namespace {

TEST(ClientKeyTest, OneKeyForEverySpellingOfOneFolder) {
  TestFolder dir;
  const auto game = dir.MakeFolder("Game");
  const std::string key = ClientKey(game);
  EXPECT_EQ(key, Sha256Hex(UpperInvariant(game.string())));
  EXPECT_EQ(ClientKey(dir.path() / "GAME"), key);
  EXPECT_EQ(ClientKey(game.string() + "/"), key);
  EXPECT_EQ(ClientKey(game.string() + "//"), key);
  EXPECT_NE(ClientKey(dir.path() / "Other"), key);
  EXPECT_EQ(key.size(), 64u);
  KOVA_FOLDER_LINK_OR_SKIP(game, dir.path() / "alias");
  EXPECT_EQ(ClientKey(dir.path() / "alias"), key);
  EXPECT_EQ(ClientKey((dir.path() / "alias").string() + "/"), key);
}

TEST(ClientKeyTest, InvariantUpperCaseMapsOneCharacterToOne) {
  // UpperInvariant maps each character to exactly one character: ß stays as it is rather than
  // becoming two letters, and ǆ becomes the single capital Ǆ.
  EXPECT_EQ(UpperInvariant("c:/spiele/ä/straße/ǆ"), "C:/SPIELE/Ä/STRAßE/Ǆ");
  EXPECT_EQ(UpperInvariant("𐐨"), "𐐀");  // outside the basic plane
}

}  // namespace
}  // namespace kova::updater
