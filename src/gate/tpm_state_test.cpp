#include "gate/tpm_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testkit/platform/files_test_support.h"

namespace kova::gate {
namespace {

using files::test_support::TempFolder;
using files::test_support::WriteText;
using std::chrono::seconds;

constexpr std::int64_t kT = 1765500000;
const std::string kAk(64, 'a');
const std::string kOtherAk(64, 'b');

UtcTime At(std::int64_t unix_seconds) { return UtcTime(seconds(unix_seconds)); }

std::string ReadAll(const files::Path& path) { return files::ReadFileCapped(path, 4096); }

TEST(TpmStateTest, ReadsOnlyWellFormedLines) {
  const std::string t = std::to_string(kT);
  const std::string held = "v1 error " + t + " - 9\n";
  struct Case {
    std::string content;
    std::int64_t now;
    std::optional<std::string> refusal;
    std::int32_t held_code;
    bool ak_stale;
  };
  const Case kCases[] = {
      {held, kT + 3600, "error", 9, false},
      {held, kT, "error", 9, false},
      {held, kT + 86399, "error", 9, false},
      // The day has passed, or the line is dated in the future (the clock was set back).
      {held, kT + 86400, std::nullopt, 9, false},
      {held, kT - 1, std::nullopt, 9, false},
      {"  v1 error " + t + " - 9 \r\n\n", kT + 1, "error", 9, false},
      {"v1 error " + t + " - 9", kT + 1, "error", 9, false},
      {"v1 device-banned " + t + " " + kAk + " 4\n", kT + 1, "device-banned", 4, true},
      {"v1 registered " + t + " " + kAk + " -\n", kT + 1, std::nullopt, -1, true},
      // Not a line at all.
      {"", kT + 1, std::nullopt, -1, false},
      {"v1 error  " + t + " - 9\n", kT + 1, std::nullopt, -1, false},
      {"v1 error " + t + " - 9 x\n", kT + 1, std::nullopt, -1, false},
      {"v1 error " + t + " - 9 \n" + held, kT + 1, std::nullopt, -1, false},
      {"v2 error " + t + " - 9\n", kT + 1, std::nullopt, -1, false},
      {"v1\terror " + t + " - 9\n", kT + 1, std::nullopt, -1, false},
      {"v1 " + std::string(193 - t.size(), 'e') + " " + t + " - 9\n", kT + 1, std::nullopt, -1,
       false},
      // A valid line with a time that cannot be read holds nothing, but keeps its code.
      {"v1 error +" + t + " - 9\n", kT + 1, std::nullopt, 9, false},
      {"v1 error -" + t + " - 9\n", kT + 1, std::nullopt, 9, false},
      {"v1 error 99999999999999 - 9\n", kT + 1, std::nullopt, 9, false},
      {"v1 error 253402300800 - 9\n", kT + 1, std::nullopt, 9, false},
      {"v1 error 99999999999999999999 - 9\n", kT + 1, std::nullopt, 9, false},
      {"v1 error " + t + " - 2147483647\n", kT + 1, "error", 2147483647, false},
      {"v1 error " + t + " - 2147483648\n", kT + 1, "error", -1, false},
      {"v1 error " + t + " - 4294967295\n", kT + 1, "error", -1, false},
      {"v1 error " + t + " - +9\n", kT + 1, "error", -1, false},
  };
  TempFolder folder;
  const TpmState state(folder / "tpm");
  for (const Case& c : kCases) {
    WriteText(state.path(), c.content);
    EXPECT_EQ(state.RecentRefusal(At(c.now)), c.refusal) << c.content;
    EXPECT_EQ(state.HeldCode(), c.held_code) << c.content;
    EXPECT_EQ(state.IsStale(kAk), c.ak_stale) << c.content;
    EXPECT_FALSE(state.IsStale(kOtherAk)) << c.content;
    EXPECT_FALSE(state.IsStale("")) << c.content;
  }
  // The longest line that counts: 200 characters after trimming.
  const std::string longest = "v1 " + std::string(192 - t.size(), 'e') + " " + t + " - 9";
  ASSERT_EQ(longest.size(), 200u);
  WriteText(state.path(), longest + "\n");
  EXPECT_EQ(state.HeldCode(), 9);
  // A "-" key field is no key, not even the empty one.
  WriteText(state.path(), "v1 registered " + t + " - -\n");
  EXPECT_FALSE(state.IsStale(""));
  EXPECT_TRUE(state.IsStale("-"));
}

TEST(TpmStateTest, MissingOrOversizedFileIsNoState) {
  TempFolder folder;
  const TpmState state(folder / "tpm");
  EXPECT_EQ(state.RecentRefusal(At(kT)), std::nullopt);
  EXPECT_EQ(state.HeldCode(), -1);
  WriteText(state.path(), "v1 error " + std::to_string(kT) + " - 9" + std::string(5000, ' '));
  EXPECT_EQ(state.HeldCode(), -1);
  // A folder where the file should be.
  files::RemoveFile(state.path());
  files::CreateDirectory(state.path());
  EXPECT_EQ(state.HeldCode(), -1);
  EXPECT_FALSE(state.IsStale(kAk));
}

TEST(TpmStateTest, RecordWritesHeldRefusalsAndStaleMarksAndClearsTheRest) {
  TempFolder folder;
  const TpmState state = TpmState::ForThisUser(folder.path());
  ASSERT_EQ(state.path(), folder.path() / "state" / "tpm");
  const std::string t = std::to_string(kT);

  // The state folder is made on the first write.
  state.Record("error", 9, true, At(kT), "");
  EXPECT_EQ(ReadAll(state.path()), "v1 error " + t + " - 9\n");
  EXPECT_EQ(state.RecentRefusal(At(kT + 3600)), "error");
  EXPECT_EQ(state.HeldCode(), 9);

  // A held refusal while replacing a stale key keeps that key stale.
  state.Record("ek-not-rsa-2048", 4294967295u, true, At(kT), kAk);
  EXPECT_EQ(ReadAll(state.path()), "v1 ek-not-rsa-2048 " + t + " " + kAk + " 4294967295\n");
  EXPECT_TRUE(state.IsStale(kAk));
  EXPECT_EQ(state.HeldCode(), -1);

  // An unheld failure marks the key being replaced stale, or clears without one.
  state.Record("error", 1, false, At(kT + 5), kOtherAk);
  EXPECT_EQ(ReadAll(state.path()),
            "v1 registered " + std::to_string(kT + 5) + " " + kOtherAk + " -\n");
  EXPECT_TRUE(state.IsStale(kOtherAk));
  EXPECT_EQ(state.RecentRefusal(At(kT + 6)), std::nullopt);
  state.Record("error", 1, false, At(kT), "");
  EXPECT_FALSE(files::Exists(state.path()));

  // A registration clears a stale mark of any key.
  state.MarkStale(kAk, At(kT));
  EXPECT_EQ(ReadAll(state.path()), "v1 registered " + t + " " + kAk + " -\n");
  state.Record("registered", 0, false, At(kT), kOtherAk);
  EXPECT_FALSE(files::Exists(state.path()));
  state.Clear();  // nothing to remove
}

TEST(TpmStateTest, WriteFailuresAreSwallowed) {
  TempFolder folder;
  // "state" is a file, so the state folder cannot be made.
  WriteText(folder / "state", "x");
  const TpmState state = TpmState::ForThisUser(folder.path());
  EXPECT_NO_THROW(state.MarkStale(kAk, At(kT)));
  EXPECT_NO_THROW(state.Record("error", 9, true, At(kT), ""));
  EXPECT_NO_THROW(state.Clear());
  EXPECT_FALSE(state.IsStale(kAk));
}

TEST(TpmStateTest, SecondsAreWholeUnixSecondsRoundedDown) {
  EXPECT_EQ(TpmState::Seconds(At(kT) + std::chrono::milliseconds(999)), std::to_string(kT));
  EXPECT_EQ(TpmState::Seconds(At(0)), "0");
  EXPECT_EQ(TpmState::Seconds(At(0) - std::chrono::milliseconds(1)), "-1");
  EXPECT_EQ(TpmState::Seconds(At(-86400)), "-86400");
}

}  // namespace
}  // namespace kova::gate
