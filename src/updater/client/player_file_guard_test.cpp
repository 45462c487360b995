/*
 * Drives PlayerFileGuard::Run against throwaway client folders built by the Client fixture. The
 * fixture seeds Option.ini with a value the clamp lowers, plus a shader cache that needs
 * resetting. Table tests plant each hostile shape (hard link, folder, link, oversized or non-text
 * file) and check both the result flags and the bytes left on disk. Link cases are skipped when
 * the platform cannot make links. The last test holds the update lock from outside to show the
 * guard stays out of another run's work folder.
 */
#include "updater/client/player_file_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/files.h"
#include "testkit/updater/test_folder.h"
#include "updater/client/retail_option_ini.h"

namespace kova::updater {
namespace {

namespace fs = std::filesystem;

const std::string kLegalOption = "[Video]\nGamma=1.000000\n";
// TerrainClippingRange=9 is lowered to 4 by the clamp, as kClampedOutput shows; kLegalOption needs
// no change.
const std::string kClampedInput = "[Video]\nTerrainClippingRange=9\n";
const std::string kClampedOutput = "[Video]\nTerrainClippingRange=4\n";
// Four zero bytes, the form the guard resets the shader cache to.
const std::string kShaderEmpty(4, '\0');

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// FileLink returns empty text on success, so false means the platform refused to make the link and
// the caller skips that case.
bool TryFileLink(const fs::path& target, const fs::path& link) {
  return TestFolder::FileLink(target, link).empty();
}

// A client folder with a system folder holding the player's three files.
struct Client {
  TestFolder folder;
  fs::path system = folder.MakeFolder("system");
  fs::path option = system / "Option.ini";
  fs::path marker = system / "Running.ini";
  fs::path shader = system / "L2CompiledShader.bin";

  // The defaults leave both files needing work, so a plain Run both clamps Option.ini and resets
  // the shader.
  Client(std::string option_bytes = kClampedInput, std::string shader_bytes = "dirty") {
    folder.Touch("system/Option.ini", option_bytes);
    folder.Touch("system/L2CompiledShader.bin", shader_bytes);
  }
  PlayerGuardResult Run() const { return PlayerFileGuard::Run(folder.path()); }
};

TEST(PlayerFileGuardTest, StaleMarkerIsDeletedAndTheRestIsPutRight) {
  Client client;
  client.folder.Touch("system/Running.ini", "running");
  // A leftover temporary from an earlier run must be swept even when nothing else blocks.
  client.folder.Touch("system/Option.ini.kova-tmp", "half");

  const PlayerGuardResult result = client.Run();

  EXPECT_FALSE(result.problem) << *result.problem;
  EXPECT_FALSE(result.blocked);
  EXPECT_TRUE(result.marker_removed);
  EXPECT_FALSE(fs::exists(client.marker));
  EXPECT_FALSE(fs::exists(client.system / "Option.ini.kova-tmp"));
  EXPECT_EQ(Slurp(client.option), kClampedOutput);
  EXPECT_EQ(result.option_changes,
            std::vector<std::string>{"[Video] TerrainClippingRange: 9 -> 4"});
  EXPECT_FALSE(result.option_replaced);
  EXPECT_TRUE(result.shader_reset);
  EXPECT_EQ(Slurp(client.shader), kShaderEmpty);
  // The guard's temporary files do not outlive the run.
  EXPECT_TRUE(fs::is_empty(client.folder.path() / ".kova-update"));
}

TEST(PlayerFileGuardTest, MarkerThatIsNotTheGamesOwnBlocksAndLeavesTheRestAlone) {
  struct Case {
    const char* name;
    std::function<bool(const Client&)> plant;  // false when the platform cannot make it
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"hard link",
       [](const Client& c) {
         c.folder.Touch("elsewhere.ini", "x");
         fs::create_hard_link(c.folder.path() / "elsewhere.ini", c.marker);
         return true;
       },
       "system/Running.ini: a hard link (2 names), not the game's own file"},
      {"folder", [](const Client& c) { return fs::create_directory(c.marker); },
       "system/Running.ini: a folder, not the game's own file"},
      {"link", [](const Client& c) { return TryFileLink(c.folder.Touch("target.ini"), c.marker); },
       "system/Running.ini: a link (reparse point), not the game's own file"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Client client;
    if (!test.plant(client)) continue;

    const PlayerGuardResult result = client.Run();

    EXPECT_TRUE(result.blocked);
    EXPECT_TRUE(result.marker_blocked);
    EXPECT_FALSE(result.marker_removed);
    EXPECT_EQ(result.problem, test.problem);
    // symlink_status checks that the marker itself still exists, without following a planted link.
    EXPECT_TRUE(fs::exists(fs::symlink_status(client.marker)));
    EXPECT_EQ(Slurp(client.option), kClampedInput);
    EXPECT_EQ(Slurp(client.shader), "dirty");
    // No work folder at all shows the guard wrote nothing once the marker blocked.
    EXPECT_FALSE(fs::exists(client.folder.path() / ".kova-update"));
  }
  TestFolder other;
  // An absent marker is the empty text, which Run treats as nothing to do.
  EXPECT_EQ(PlayerFileGuard::MarkerProblem(other.path() / "Running.ini"), "");
}

TEST(PlayerFileGuardTest, OptionIniSizesAndContent) {
  // Padding of another section is never judged, so only the [Video] line needs the clamp.
  auto padded = [](std::size_t size) {
    std::string bytes = kClampedInput + "[Other]\n";
    // Fills to exactly size bytes: the prefix, then size minus prefix minus one 'x' bytes, then a
    // final newline; for 65536 the file sits right at kOptionCap.
    bytes += std::string(size - bytes.size() - 1, 'x') + "\n";
    return bytes;
  };
  struct Case {
    const char* name;
    std::string input;
    bool blocked;
    std::optional<std::string> problem;
    std::string output;
    bool replaced;
  };
  const std::string at_cap = padded(65536);
  std::string at_cap_clamped = at_cap;
  // The only '9' in the padded text is the clamped value, so swapping it for '4' gives the
  // expected corrected file.
  at_cap_clamped.replace(at_cap.find('9'), 1, "4");
  const std::vector<Case> cases = {
      {"exactly 64 KiB is clamped", at_cap, false, std::nullopt, at_cap_clamped, false},
      {"one byte more blocks", padded(65537), true, "system/Option.ini: larger than 64 KiB",
       padded(65537), false},
      {"legal file is left alone", kLegalOption, false, std::nullopt, kLegalOption, false},
      {"a byte outside plain text replaces it whole", "[Video]\nGamma=1\x01\n", false, std::nullopt,
       RetailOptionIni::Bytes(), true},
      {"a NUL byte replaces it whole", std::string("[Video]\0\n", 9), false, std::nullopt,
       RetailOptionIni::Bytes(), true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The shader starts empty, so any problem or write in each case comes from Option.ini.
    Client client(test.input, kShaderEmpty);

    const PlayerGuardResult result = client.Run();

    EXPECT_EQ(result.blocked, test.blocked);
    EXPECT_FALSE(result.marker_blocked);
    EXPECT_EQ(result.problem, test.problem);
    EXPECT_EQ(result.option_replaced, test.replaced);
    EXPECT_FALSE(result.option_written);
    EXPECT_TRUE(Slurp(client.option) == test.output);
  }
}

TEST(PlayerFileGuardTest, ReadOnlyOptionIniIsRewrittenAndLeftWritable) {
  Client client;
  // Removing every write bit makes the file read-only, which Replace must clear before renaming
  // over it.
  fs::permissions(client.option,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  const PlayerGuardResult result = client.Run();

  EXPECT_FALSE(result.blocked);
  EXPECT_EQ(Slurp(client.option), kClampedOutput);
  EXPECT_NE(fs::status(client.option).permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST(PlayerFileGuardTest, MissingOptionIniGetsTheRetailDefaultOnlyInARealSystemFolder) {
  {
    Client client;
    fs::remove(client.option);
    const PlayerGuardResult result = client.Run();
    EXPECT_TRUE(result.option_written);
    EXPECT_FALSE(result.problem);
    EXPECT_EQ(Slurp(client.option), RetailOptionIni::Bytes());
  }
  {
    // A bare folder has no system folder, so nothing is created and the folder stays empty.
    TestFolder bare;
    const PlayerGuardResult result = PlayerFileGuard::Run(bare.path());
    EXPECT_FALSE(result.option_written);
    EXPECT_FALSE(result.blocked);
    EXPECT_FALSE(result.problem);
    EXPECT_TRUE(fs::is_empty(bare.path()));
  }
  {
    TestFolder root;
    const fs::path elsewhere = root.MakeFolder("elsewhere");
    const fs::path client = root.MakeFolder("client");
    // Here system is a link to a folder outside the client, and the default must not be written
    // through it.
    KOVA_FOLDER_LINK_OR_SKIP(elsewhere, client / "system");
    const PlayerGuardResult result = PlayerFileGuard::Run(client);
    EXPECT_FALSE(result.option_written);
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

TEST(PlayerFileGuardTest, ShaderCacheTable) {
  struct Case {
    const char* name;
    std::function<bool(const Client&)> plant;
    bool reset;
  };
  const std::vector<Case> cases = {
      {"four zero bytes stay", [](const Client& c) { return true; }, false},
      {"five zero bytes",
       [](const Client& c) {
         c.folder.Touch("system/L2CompiledShader.bin", std::string(5, '\0'));
         return true;
       },
       true},
      {"four other bytes",
       [](const Client& c) {
         c.folder.Touch("system/L2CompiledShader.bin", "abcd");
         return true;
       },
       true},
      {"a link to four zero bytes",
       [](const Client& c) {
         fs::remove(c.shader);
         return TryFileLink(c.folder.Touch("target.bin", kShaderEmpty), c.shader);
       },
       true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Client client(kLegalOption, kShaderEmpty);
    if (!test.plant(client)) continue;

    const PlayerGuardResult result = client.Run();

    EXPECT_EQ(result.shader_reset, test.reset);
    EXPECT_FALSE(result.problem);
    EXPECT_EQ(fs::symlink_status(client.shader).type(), fs::file_type::regular);
    EXPECT_EQ(Slurp(client.shader), kShaderEmpty);
  }
  // An absent shader cache is not created.
  Client absent(kLegalOption);
  fs::remove(absent.shader);
  EXPECT_FALSE(absent.Run().shader_reset);
  EXPECT_FALSE(fs::exists(absent.shader));
}

TEST(PlayerFileGuardTest, LinksInTheWorkFolderAreNeverWrittenThrough) {
  TestFolder outside;
  {
    Client client;
    // The work folder's name is a link to an outside folder; Replace must drop the link and create
    // a real folder, leaving the outside folder empty.
    KOVA_FOLDER_LINK_OR_SKIP(outside.path(), client.folder.path() / ".kova-update");
    const PlayerGuardResult result = client.Run();
    EXPECT_FALSE(result.blocked);
    EXPECT_EQ(Slurp(client.option), kClampedOutput);
    EXPECT_EQ(fs::symlink_status(client.folder.path() / ".kova-update").type(),
              fs::file_type::directory);
    EXPECT_TRUE(fs::is_empty(outside.path()));
  }
  {
    Client client;
    const fs::path victim = outside.Touch("victim.txt", "keep");
    client.folder.MakeFolder(".kova-update");
    // A link planted at the temporary name must be removed, not written through, so the victim
    // keeps its bytes.
    ASSERT_TRUE(TryFileLink(victim, client.folder.path() / ".kova-update" / "option.ini.tmp"));
    const PlayerGuardResult result = client.Run();
    EXPECT_FALSE(result.blocked);
    EXPECT_EQ(Slurp(client.option), kClampedOutput);
    EXPECT_EQ(Slurp(victim), "keep");
  }
  {
    // An Option.ini that is a link is neither followed nor replaced: the start is refused.
    Client client;
    const fs::path target = outside.Touch("linked.ini", kClampedInput);
    fs::remove(client.option);
    ASSERT_TRUE(TryFileLink(target, client.option));
    const PlayerGuardResult result = client.Run();
    EXPECT_TRUE(result.blocked);
    EXPECT_FALSE(result.marker_blocked);
    ASSERT_TRUE(result.problem);
    // rfind at position 0 checks that the problem starts with the read-failure prefix, whatever
    // text the platform adds after it.
    EXPECT_EQ(result.problem->rfind("system/Option.ini: cannot be read: ", 0), 0u)
        << *result.problem;
    EXPECT_EQ(Slurp(target), kClampedInput);
  }
}

TEST(PlayerFileGuardTest, AnotherUpdateInProgressKeepsItsFilesAndThePlayersOptionIni) {
  Client client;
  const fs::path staged = client.folder.MakeFolder(".kova-update/staged");
  client.folder.Touch(".kova-update/journal.json", "{}");
  client.folder.Touch(".kova-update/staged/1.ok", "theirs");
  client.folder.Touch("system/Running.ini", "stale");
  // Holding .kova-update.lock makes UpdateLock::Take fail, so every write of the run is refused,
  // while the marker deletion, which takes no lock, still succeeds.
  auto other = files::LockFile::TryAcquire(client.folder.path() / ".kova-update.lock");
  ASSERT_TRUE(other);

  const PlayerGuardResult result = client.Run();

  EXPECT_TRUE(result.blocked);
  EXPECT_FALSE(result.marker_blocked);
  EXPECT_TRUE(result.marker_removed);
  EXPECT_EQ(result.problem,
            "system/Option.ini: needed correcting and could not be written: another launcher is "
            "updating this client right now");
  EXPECT_EQ(Slurp(client.option), kClampedInput);
  EXPECT_EQ(Slurp(client.folder.path() / ".kova-update/journal.json"), "{}");
  EXPECT_EQ(Slurp(staged / "1.ok"), "theirs");

  // With Option.ini gone, the refused first write and the refused shader reset are both reported,
  // but neither blocks.
  fs::remove(client.option);
  const PlayerGuardResult missing = client.Run();
  EXPECT_FALSE(missing.blocked);
  EXPECT_FALSE(missing.option_written);
  EXPECT_EQ(missing.problem,
            "system/Option.ini: absent, and the retail default could not be written: another "
            "launcher is updating this client right now; system/L2CompiledShader.bin: could not "
            "be reset: another launcher is updating this client right now");
  EXPECT_FALSE(fs::exists(client.option));

  // Releasing the lock lets the next run write the default.
  other.reset();
  EXPECT_TRUE(client.Run().option_written);
}

}  // namespace
}  // namespace kova::updater
