// The launcher executable carrying the stand-in UI module, copied into a game folder of the
// player's own outside the per-user folder and run as a real process: the self-update decision
// that the start-up and the module share, and the start-up's self-update branch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/path_text.h"
#include "core/build_channel.h"
#include "core/known_folders.h"
#include "core/launcher_settings.h"
#include "core/self_update_gate.h"
#include "testkit/core/start_up_test_support.h"
#include "testkit/platform/run_child_win.h"
#include "testkit/platform/under_wine.h"
#include "updater/state/self_update_state.h"
// Last: its macros would change the names of the headers above.
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#ifdef KOVA_PROBE_LAUNCHER_PATH

namespace kova::core {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;
using test_support::LogLines;

// Starts `exe` with `arguments` and the extra environment as a player starts it: with the
// account's token that is not elevated (Wine gives its first process the elevated one, and the
// launcher never updates itself elevated). Returns the exit code.
std::uint32_t RunAsPlayer(const fs::path& exe, const std::wstring& arguments,
                          const std::vector<std::pair<std::wstring, std::wstring>>& environment) {
  HANDLE own = nullptr;
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own) ||
      !GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size)) {
    ADD_FAILURE() << "the account's token that is not elevated cannot be read: " << GetLastError();
  }
  if (own != nullptr) CloseHandle(own);
  for (const auto& [name, value] : environment) SetEnvironmentVariableW(name.c_str(), value.c_str());
  const std::uint32_t code = testkit::RunAndWait(exe, arguments, linked.LinkedToken);
  for (const auto& [name, value] : environment) SetEnvironmentVariableW(name.c_str(), nullptr);
  if (linked.LinkedToken != nullptr) CloseHandle(linked.LinkedToken);
  return code;
}

class StartUpProcessWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The run uses the per-user folder of the Wine prefix, which belongs to the tests.
    if (!testkit::UnderWine()) GTEST_SKIP() << "runs the launcher in the Wine prefix's user";
    per_user_ = LauncherSettings::DefaultDirectory();
    Clean();
    std::random_device random;
    game_ = known_folders::Profile() /
            ("kova-own-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(game_ / "system");
    files::WriteFileAtomic(game_ / "system" / "L2.exe", "the game");
    // The launcher under its channel's own name ("Telvora.Test.Probe.exe" as built).
    std::string name = fs::path(KOVA_PROBE_LAUNCHER_PATH).filename().string();
    name.replace(name.find(".Probe"), 6, "");
    exe_ = game_ / name;
    fs::copy_file(KOVA_PROBE_LAUNCHER_PATH, exe_);
    pack_ = game_ / "client.zip";
    files::WriteFileAtomic(pack_, "");
  }
  void TearDown() override {
    if (game_.empty()) return;
    // A launcher that the run started in its place may still be ending: its file stays until
    // then.
    while (files::Exists(game_)) {
      try {
        files::RemoveTree(game_);
      } catch (const Exception&) {
        Sleep(10);
      }
    }
    Clean();
  }
  void Clean() {
    files::RemoveTree(per_user_ / "state" / "self-update");
    files::RemoveTree(per_user_ / "launcher.log");
  }

  std::uint32_t Start(const std::wstring& arguments = L"") {
    return RunAsPlayer(exe_, arguments,
                      {{L"KOVA_UI_PROBE_RECORD", RecordPath().wstring()},
                       {L"KOVA_UI_PROBE_EXIT", L"7"}});
  }
  fs::path RecordPath() const { return game_ / "record"; }
  std::map<std::string, std::string> Recorded() const { return test_support::Record(RecordPath()); }
  std::vector<std::string> Lines() const { return LogLines(per_user_ / "launcher.log"); }
  std::string Root() const { return Utf8Of(per_user_.parent_path().parent_path()) + "\\"; }

  fs::path per_user_;
  fs::path game_;
  fs::path exe_;
  fs::path pack_;
};

// A game folder of the player's own counts as the player's own: self-update is on, the start
// step finds nothing to do and the preflight is due. The module decides the same way.
TEST_F(StartUpProcessWinTest, InTheirOwnGameFolderTheLauncherUpdatesItself) {
  ASSERT_EQ(Start(L"--pack \"" + pack_.wstring() + L"\""), 7u);
  const std::vector<std::string> lines = Lines();
  EXPECT_THAT(lines, Not(Contains(StartsWith("self-update: off"))));
  EXPECT_THAT(lines, Contains("pack: chunks may come from " + Utf8Of(pack_) +
                              ", each checked against the signed manifest"));
  auto record = Recorded();
  EXPECT_EQ(record["exe_path"], Utf8Of(exe_));
  EXPECT_EQ(record["self_update_on"], "1");
  EXPECT_EQ(record["self_update_off_reason"], "(none)");
  EXPECT_EQ(record["staged_waiting"], "0");
  EXPECT_EQ(record["preflight_due"], "1");
  EXPECT_THAT(record["decision"], StartsWith("0 "));  // nothing to do
}

// A game folder that others may write to is not the player's own: self-update stays off with
// the place's reason and the probe's.
TEST_F(StartUpProcessWinTest, InAFolderOthersMayWriteSelfUpdateStaysOff) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring folder = game_.wstring();
  const DWORD set = SetNamedSecurityInfoW(
      folder.data(), SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
      nullptr);
  LocalFree(descriptor);
  ASSERT_EQ(set, 0u);

  ASSERT_EQ(Start(), 7u);
  const std::string reason = "the launcher runs from " + Utf8Of(exe_) + ", outside the player's own " +
                             Root() + ", and its folder is not a game folder of the player's own: " +
                             Utf8Of(game_) + ": S-1-1-0 may write, delete or change it";
  auto record = Recorded();
  EXPECT_EQ(record["self_update_on"], "0");
  EXPECT_EQ(record["self_update_off_reason"], reason);
  EXPECT_THAT(Lines(), Contains("self-update: off: " + reason));
  EXPECT_EQ(record["preflight_due"], "0");
}

// A staged launcher waits: the start step is left to the preflight.
TEST_F(StartUpProcessWinTest, AStagedLauncherLeavesTheStartStepToThePreflight) {
  updater::SelfUpdateState(per_user_ / "state").SaveStagedPointer("{}", "signature");
  ASSERT_EQ(Start(), 7u);
  auto record = Recorded();
  EXPECT_EQ(record["self_update_on"], "1");
  EXPECT_EQ(record["staged_waiting"], "1");
  EXPECT_EQ(record["preflight_due"], "1");
  EXPECT_EQ(record["decision"], "(none)");
}

// A start step that hands the process over (here a launcher on trial that reports another
// version rolls itself back and starts the one it replaced) ends the start with 0; the pack is
// not passed on and the log says so. The launcher put back runs in its place.
TEST_F(StartUpProcessWinTest, AStartStepThatHandsOverEndsTheStartWithZero) {
  const std::string image = files::ReadFileCapped(exe_, std::uint64_t{1} << 29);
  const fs::path previous = game_ / (exe_.stem().string() + ".previous.exe");
  fs::copy_file(exe_, previous);
  const std::int64_t running = SelfUpdateGate::RunningVersion();
  updater::SelfUpdateTrial trial;
  trial.version = running + 1;
  trial.sha256 = Sha256Hex(image);
  trial.previous_sha256 = Sha256Hex(image);
  trial.swap_time = 1;
  trial.phase = updater::TrialPhase::Started;
  updater::SelfUpdateState(per_user_ / "state").SaveTrial(trial);

  ASSERT_EQ(Start(L"--pack \"" + pack_.wstring() + L"\""), 0u);
  EXPECT_THAT(Lines(), Contains("pack: not used: the launcher restarted for its own update; start "
                                "it again with the zip to use " +
                                Utf8Of(pack_)));
  EXPECT_THAT(Lines(), Contains("self-update: RolledBackSelf: version " +
                                std::to_string(running + 1) +
                                " quarantined itself: the exe on trial reports version " +
                                std::to_string(running) + ", its pointer said " +
                                std::to_string(running + 1)));
  EXPECT_FALSE(files::Exists(previous));  // it is the launcher now
  // The restored launcher starts without the trial and reaches its module.
  while (Recorded()["decision"].empty()) Sleep(10);
  EXPECT_EQ(Recorded()["self_update_on"], "1");
}

}  // namespace
}  // namespace kova::core

#endif  // KOVA_PROBE_LAUNCHER_PATH
