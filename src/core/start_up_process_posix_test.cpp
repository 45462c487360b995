// The launcher executable carrying the stand-in UI module, run as real processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "base/files.h"
#include "base/path_text.h"
#include "core/build_channel.h"
#include "game/elevated_start.h"
#include "testkit/core/start_up_test_support.h"
#include "testkit/tpm/child_process.h"
#include "testkit/updater/test_folder.h"

#ifdef KOVA_PROBE_LAUNCHER_PATH

namespace kova::core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

using test_support::LogLines;
using test_support::Record;

// Runs the built launcher as a child process in a scratch folder; XDG_DATA_HOME points the
// per-user folder into that folder, so each test finds its log, module and settings there.
class StartUpProcessTest : public ::testing::Test {
 protected:
  // The per-user folder as the launcher derives it under XDG_DATA_HOME, with the channel's folder
  // name from BuildChannel.
  fs::path PerUser() const {
    return folder_.path() / "Telvora" /
           PathFromUtf8(BuildChannel::LauncherFolderName(BuildChannel::Name()));
  }
  // KOVA_UI_PROBE_RECORD names the file the module writes its received values to, and
  // KOVA_UI_PROBE_EXIT the code it returns, 7 by default. The fixed UTF-8 locale gives the
  // language "en" that the tests expect.
  std::vector<std::string> Env(const std::string& exit_code = "7") const {
    return {"XDG_DATA_HOME=" + Utf8Of(folder_.path()),
            "KOVA_UI_PROBE_RECORD=" + Utf8Of(folder_.path() / "record"),
            "KOVA_UI_PROBE_EXIT=" + exit_code, "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  }
  testkit::ChildResult Start(const std::vector<std::string>& args = {}) const {
    std::vector<std::string> command{KOVA_PROBE_LAUNCHER_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return testkit::RunChild(command, folder_.path(), Env());
  }

  updater::TestFolder folder_;
};

TEST_F(StartUpProcessTest, RunsTheStartInOrderAndHandsItsValuesToTheModule) {
  const fs::path pack = folder_.Touch("client.zip", "");
  const testkit::ChildResult run = Start({"--pack", Utf8Of(pack)});
  // Exit code 7 comes from the module's entry, so the start reached it and Run passed the code
  // through.
  ASSERT_EQ(run.exit_code, 7) << run.err;  // the module's own code

  const std::vector<std::string> lines = LogLines(PerUser() / "launcher.log");
  // Open's three lines come first, then the self-update line, then the native and pack lines;
  // self-update is off here, so no start-time step runs.
  EXPECT_THAT(lines, ElementsAre(MatchesRegex("channel: KovaChannel=.*, KovaSelfUpdateEpoch=1"),
                                 MatchesRegex("stage: process start .*"),
                                 "language: en (not chosen yet: the window asks)",
                                 "self-update: off: self-update runs on Windows only",
                                 MatchesRegex("native: KovaUi.so [0-9a-f]{64} verified and loaded"),
                                 "pack: chunks may come from " + Utf8Of(pack) +
                                     ", each checked against the signed manifest"));

  std::map<std::string, std::string> record = Record(folder_.path() / "record");
  EXPECT_EQ(record["version"], "2");
  // The identity of the launcher's file, read by the executable's entry before anything else.
  const std::optional<files::FileIdentity> identity =
      game::RunningImageStart::IdentityAtStart(KOVA_PROBE_LAUNCHER_PATH);
  // Matching the identity shows the entry read the launcher's file identity and passed it through
  // storage as volume:id_high:id_low.
  ASSERT_TRUE(identity);
  EXPECT_EQ(record["exe_identity"], std::to_string(identity->volume) + ":" +
                                        std::to_string(identity->id_high) + ":" +
                                        std::to_string(identity->id_low));
  EXPECT_EQ(record["size_ok"], "1");
  EXPECT_EQ(record["per_user_folder"], Utf8Of(PerUser()));
  EXPECT_EQ(record["log_path"], Utf8Of(PerUser() / "launcher.log"));
  EXPECT_EQ(record["exe_path"], KOVA_PROBE_LAUNCHER_PATH);
  EXPECT_EQ(record["pack_path"], Utf8Of(pack));
  EXPECT_EQ(record["language"], "en");
  EXPECT_EQ(record["language_chosen"], "0");
  EXPECT_EQ(record["self_update_on"], "0");
  EXPECT_EQ(record["self_update_off_reason"], "self-update runs on Windows only");
  EXPECT_EQ(record["running_version"], "44");
  // With self-update off, preflight_due stays false and no decision is passed.
  EXPECT_EQ(record["preflight_due"], "0");
  EXPECT_EQ(record["decision"], "(none)");

  // Without a pack there is no pack line, and the module is not written again.
  const auto module = files::ListDirectory(PerUser() / "native");
  ASSERT_EQ(module.size(), 1u);
  const fs::path file = PerUser() / "native" / module[0].name / "KovaUi.so";
  // An unchanged file_id after the second start shows the module on disk was kept, not written
  // again. Without --pack the pack pointer is null, which the record shows as "(none)".
  const auto before = files::StatNoFollow(file);
  ASSERT_EQ(Start().exit_code, 7);
  EXPECT_EQ(files::StatNoFollow(file)->file_id, before->file_id);
  EXPECT_EQ(Record(folder_.path() / "record")["pack_path"], "(none)");
}

TEST_F(StartUpProcessTest, SettingsProblemsReachTheModuleAsNoticesInEveryLanguage) {
  // A broken settings file yields a notice whose English and Russian texts must both exist and
  // differ, since each notice is rendered in every language.
  folder_.Touch(Utf8Of(fs::relative(PerUser(), folder_.path())) + "/settings.json", "{broken");
  ASSERT_EQ(Start().exit_code, 7);
  std::map<std::string, std::string> record = Record(folder_.path() / "record");
  EXPECT_FALSE(record["notice.0.en"].empty());
  EXPECT_FALSE(record["notice.0.ru"].empty());
  EXPECT_NE(record["notice.0.en"], record["notice.0.ru"]);
}

TEST_F(StartUpProcessTest, TwoStartsAtOnceBothLoadTheOneFile) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i) {
    // Two launchers start at once against the same per-user folder, each with its own output
    // files.
    pids.push_back(testkit::SpawnChild({KOVA_PROBE_LAUNCHER_PATH}, folder_.path(), Env(),
                                       folder_.path() / ("out" + std::to_string(i)),
                                       folder_.path() / ("err" + std::to_string(i))));
  }
  for (pid_t pid : pids) EXPECT_EQ(testkit::WaitChild(pid), 7);
  const auto digests = files::ListDirectory(PerUser() / "native");
  ASSERT_EQ(digests.size(), 1u);
  const auto in_folder = files::ListDirectory(PerUser() / "native" / digests[0].name);
  ASSERT_EQ(in_folder.size(), 1u);  // no temporary file stays
  EXPECT_EQ(in_folder[0].name, "KovaUi.so");
  int loaded = 0;
  for (const std::string& line : LogLines(PerUser() / "launcher.log")) {
    loaded += line.find("verified and loaded") != std::string::npos;
  }
  // Both processes append their own load line to the one log, so it appears twice.
  EXPECT_EQ(loaded, 2);
}

TEST_F(StartUpProcessTest, AModuleThatCannotBeWrittenEndsTheStartWithThree) {
  struct Case {
    const char* name;
    bool needs_permissions;
  };
  for (const Case& c : {Case{"native is a file", false}, Case{"read-only folder", true}}) {
    SCOPED_TRACE(c.name);
    // Root ignores mode bits, so the read-only case cannot fail for it and is skipped.
    if (c.needs_permissions && geteuid() == 0) continue;  // root writes anywhere
    files::RemoveTree(PerUser());
    ASSERT_EQ(Start({"--version"}).exit_code, 0);  // service arguments never write it out
    // The --version start leaves no per-user folder, so the obstacle below is the first thing
    // placed there.
    EXPECT_FALSE(files::Exists(PerUser()));
    if (c.needs_permissions) {
      // The log file exists before the folder turns read-only, so the launcher can still write to
      // it while the folder refuses new entries.
      folder_.Touch(Utf8Of(fs::relative(PerUser(), folder_.path())) + "/launcher.log", "");
      ASSERT_EQ(chmod(PerUser().c_str(), 0555), 0);
    } else {
      folder_.Touch(Utf8Of(fs::relative(PerUser(), folder_.path())) + "/native", "");
    }
    const testkit::ChildResult run = Start();
    // Permissions are restored before the checks so the next case's RemoveTree and the folder's
    // cleanup can delete the folder.
    chmod(PerUser().c_str(), 0755);
    EXPECT_EQ(run.exit_code, 3);
    const std::string shown =
        "The launcher could not prepare its display files, so it cannot "
        "open; details are in " +
        Utf8Of(PerUser() / "launcher.log");
    EXPECT_THAT(run.err, HasSubstr(shown));
    const std::vector<std::string> lines = LogLines(PerUser() / "launcher.log");
    ASSERT_GE(lines.size(), 2u);
    // The last two log lines are the refusal with its cause, then the sentence ShowError also
    // prints to standard error.
    EXPECT_THAT(lines[lines.size() - 2], MatchesRegex("native: refused: IOException: .*"));
    EXPECT_EQ(lines.back(), "native: " + shown);
  }
}

}  // namespace
}  // namespace kova::core

#endif  // KOVA_PROBE_LAUNCHER_PATH
